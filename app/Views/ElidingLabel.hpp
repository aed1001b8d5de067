#pragma once

#include <QLabel>

namespace quorvex {

// A label that cuts its text at the tail with an ellipsis when it does not fit.
class ElidingLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidingLabel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace quorvex
