#pragma once

#include <QLabel>

// A multi-line label for a path: its lines break at word boundaries where the
// path has them and between any two characters where a part has none, so no
// character is cut off at the right edge. The text stays the path as given.
class PathLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override;
};
