#include "app/title_strip.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QWindow>
#include <cmath>

namespace {

constexpr int kMargin = 4;
constexpr int kIconSide = 16;
constexpr QSize kButtonSize(24, 20);
constexpr int kLargestCaption = 12;  // pixels
constexpr int kSmallestCaption = 8;

// A caption button that draws its own sign, the same in every style: the
// styles' title-bar pictures are small bitmaps, some of them blank.
class CaptionButton final : public QToolButton {
 public:
  enum class Sign { Minimise, Close };

  CaptionButton(QWidget* parent, Sign sign, const char* name, const char* accessibleName)
      : QToolButton(parent), sign_(sign) {
    setObjectName(QString::fromLatin1(name));
    setAccessibleName(QString::fromLatin1(accessibleName));
    setAutoRaise(true);
    // Out of the tab order, as a title bar's buttons are.
    setFocusPolicy(Qt::NoFocus);
    resize(kButtonSize);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QToolButton::paintEvent(event);  // the panel, while hovered or pressed
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::ButtonText), 1.5, Qt::SolidLine, Qt::RoundCap));
    const QRectF sign(QPointF(width() / 2.0 - 4.5, height() / 2.0 - 4.5), QSizeF(9, 9));
    if (sign_ == Sign::Minimise) {
      painter.drawLine(sign.bottomLeft(), sign.bottomRight());
    } else {
      painter.drawLine(sign.topLeft(), sign.bottomRight());
      painter.drawLine(sign.topRight(), sign.bottomLeft());
    }
  }

 private:
  Sign sign_;
};

}  // namespace

TitleStrip::TitleStrip(QWidget* window) : QWidget(window) {
  setObjectName(QStringLiteral("TitleStrip"));
  Minimise = new CaptionButton(this, CaptionButton::Sign::Minimise, "Minimise", "Minimize");
  Close = new CaptionButton(this, CaptionButton::Sign::Close, "Close", "Close");
  // Through the window's own close, which refuses while the drive is written.
  connect(Minimise, &QToolButton::clicked, window, &QWidget::showMinimized);
  connect(Close, &QToolButton::clicked, window, &QWidget::close);
  connect(window, &QWidget::windowTitleChanged, this, [this] { FitCaption(); });
  connect(window, &QWidget::windowIconChanged, this, [this] { update(); });
  setGeometry(0, 0, window->width(), kHeight);
  PlaceButtons();
  FitCaption();
}

void TitleStrip::ShowButtons(bool shown) {
  Minimise->setVisible(shown);
  Close->setVisible(shown);
}

QRect TitleStrip::CaptionArea() const {
  const int left = kMargin + kIconSide + 2 * kMargin;
  return QRect(QPoint(left, 0), QPoint(Minimise->x() - 2 * kMargin, height() - 2));  // above the bottom line
}

void TitleStrip::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlaceButtons();
  FitCaption();
}

void TitleStrip::PlaceButtons() {
  const int top = (height() - kButtonSize.height()) / 2;
  Close->move(width() - kMargin - kButtonSize.width(), top);
  Minimise->move(Close->x() - 2 - kButtonSize.width(), top);
}

void TitleStrip::FitCaption() {
  const QString title = window()->windowTitle();
  setAccessibleName(title);
  QFont font = window()->font();
  font.setBold(true);
  for (int pixels = kLargestCaption; pixels >= kSmallestCaption; --pixels) {
    font.setPixelSize(pixels);
    if (std::ceil(QFontMetricsF(font).horizontalAdvance(title)) <= CaptionArea().width()) break;
  }
  setFont(font);
  update();
}

void TitleStrip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Window));
  painter.setPen(palette().color(QPalette::Mid));
  painter.drawLine(0, height() - 1, width() - 1, height() - 1);
  const QIcon icon = window()->windowIcon();
  if (!icon.isNull()) {
    const QRect place(kMargin, (height() - kIconSide) / 2, kIconSide, kIconSide);
    painter.drawPixmap(place, icon.pixmap(place.size(), devicePixelRatioF()));
  }
  painter.setPen(palette().color(QPalette::WindowText));
  painter.setFont(font());
  painter.drawText(CaptionArea(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, window()->windowTitle());
}

// The compositor moves the window: a Wayland client cannot place it itself.
void TitleStrip::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  if (QWindow* native = window()->windowHandle()) native->startSystemMove();
  event->accept();
}

// A title bar's double click maximises; the window has one size.
void TitleStrip::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
