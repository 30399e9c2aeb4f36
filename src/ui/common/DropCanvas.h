#pragma once

#include <QColor>
#include <QPixmap>
#include <QWidget>
#include <functional>

// The drop area: takes dropped files and folders, shows a backdrop picture
// (the dropped item's icon) and a focus ring, and reports its events to the
// window that holds it.
class DropCanvasWidget : public QWidget {
    Q_OBJECT
public:
    explicit DropCanvasWidget(QWidget* parent = nullptr);

    void SetAcceptDrops(bool accept) { setAcceptDrops(accept); }
    void SetBackdrop(const QPixmap& picture);
    QPixmap Backdrop() const { return m_backdrop; }

    // Key-down hook: given the typed text, answers true to consume the key.
    std::function<bool(const QString&)> KeyDown;
    // Mouse-down hook: answers true to claim the press.
    std::function<bool()> MouseDown;

Q_SIGNALS:
    // The local path of the first file or folder a drop carried.
    void DropObject(const QString& path);
    void DoublePressed();
    void FocusReceived();
    void FocusLost();

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QPixmap m_backdrop;
};

// The frame around the drop area: a white rectangle with a border whose
// colour and width show whether the drop area holds the focus.
class RectangleShape : public QWidget {
public:
    explicit RectangleShape(QWidget* parent = nullptr);

    QColor BorderColor() const { return m_borderColor; }
    int BorderWidth() const { return m_borderWidth; }
    void SetBorder(const QColor& color, int width);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_borderColor = Qt::black;
    int m_borderWidth = 2;
};
