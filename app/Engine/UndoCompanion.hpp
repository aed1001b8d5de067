#pragma once

namespace quorvex {

// A value that rides along with an undo step and is handed back after that step is undone or
// redone. It has no requirements; owners downcast to the type they attached.
struct UndoCompanion {
    virtual ~UndoCompanion() = default;
};

} // namespace quorvex
