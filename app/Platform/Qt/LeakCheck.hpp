#pragma once

namespace quorvex::LeakCheck {

// Under AddressSanitizer, keeps the graphics drivers that are loaded now mapped until the process
// ends. Mesa unloads its driver when the display closes, before the leak check at exit runs; what
// the driver still held then is reported with frames in an unmapped, nameless module that no
// suppression can name. Kept mapped, the driver's own globals still reach that memory. Does nothing
// in other builds.
void keepGraphicsDriversMapped();

} // namespace quorvex::LeakCheck
