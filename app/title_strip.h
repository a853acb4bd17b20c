// The window's own title bar, drawn inside the window where the toolkit's
// would be wrong: on Qt's Wayland platform, where a compositor that draws no
// title bars (GNOME's, weston) leaves it to Qt 6.4, whose title bar cuts the
// caption's last letters and offers a maximise button whatever the window's
// flags say. The strip shows the window's icon and whole caption, a minimise
// and a close button; dragging it moves the window.
#pragma once

#include <QWidget>

class QToolButton;

class TitleStrip final : public QWidget {
 public:
  static constexpr int kHeight = 24;

  // Spans the top of the window, its parent, and follows the window's title
  // and icon.
  explicit TitleStrip(QWidget* window);

  // Shown with the window's system menu, gone with it (the update's lock).
  void ShowButtons(bool shown);

  // Where the caption is drawn: between the icon and the buttons. The
  // strip's font is the one the caption is drawn in.
  QRect CaptionArea() const;

  QToolButton* Minimise;
  QToolButton* Close;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  // At the right end, close rightmost.
  void PlaceButtons();
  // The bold caption at the largest size, 12 pixels at most, whose whole
  // text fits the caption area.
  void FitCaption();
};
