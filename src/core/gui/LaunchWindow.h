#pragma once

#include <QWidget>

class QLabel;

// The splash window shown while start-up completes: a frameless 432 x 290 box
// in 0x70B332 with the LaunchPicture backdrop and one white version label.
class LaunchWindow : public QWidget {
    Q_OBJECT
public:
    LaunchWindow();
    ~LaunchWindow() override;

    QLabel* VersionLabel() const { return m_versionLabel; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_versionLabel = nullptr;
};
