#include "app/window_accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QProgressBar>
#include <algorithm>

#include "app/Main.h"
#include "app/title_strip.h"
#include "update/progress.h"
#include "update/run.h"

namespace {

// The window itself. Qt calls a plain top-level widget a client area (a
// "filler" to a screen reader) and gives its parts in creation order, which
// is the order they are stacked in, not the order they are read in.
class WindowAccessible final : public QAccessibleWidget {
 public:
  explicit WindowAccessible(QWidget* window) : QAccessibleWidget(window, QAccessible::Window) {}

  int childCount() const override { return static_cast<int>(Parts().size()); }

  QAccessibleInterface* child(int index) const override {
    const QList<QWidget*> parts = Parts();
    return index >= 0 && index < parts.size() ? QAccessible::queryAccessibleInterface(parts[index]) : nullptr;
  }

  int indexOfChild(const QAccessibleInterface* child) const override {
    return child == nullptr ? -1 : static_cast<int>(Parts().indexOf(qobject_cast<QWidget*>(child->object())));
  }

 private:
  // The window's own controls (not its pop-ups), top to bottom, and left to
  // right within a row.
  QList<QWidget*> Parts() const {
    QList<QWidget*> parts;
    for (QWidget* part : widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (!part->isWindow()) parts << part;
    std::stable_sort(parts.begin(), parts.end(), [](const QWidget* a, const QWidget* b) {
      const QRect ra = a->geometry(), rb = b->geometry();
      return ra.top() != rb.top() ? ra.top() < rb.top() : ra.left() < rb.left();
    });
    return parts;
  }
};

// The drive list. On Linux Qt names a combo box by its current entry and
// leaves its accessible name unused; here the name says what the list is and
// the entry is its value. The pop-up list stays its one child.
class DriveListAccessible final : public QAccessibleWidget {
 public:
  explicit DriveListAccessible(QComboBox* list) : QAccessibleWidget(list, QAccessible::ComboBox) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return List()->currentText();
    return QAccessibleWidget::text(t);
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.expandable = true;
    state.expanded = List()->view()->isVisible();
    return state;
  }

  int childCount() const override { return 1; }

  QAccessibleInterface* child(int index) const override {
    return index == 0 ? QAccessible::queryAccessibleInterface(List()->view()) : nullptr;
  }

  int indexOfChild(const QAccessibleInterface* child) const override {
    return child != nullptr && child->object() == List()->view() ? 0 : -1;
  }

  QStringList actionNames() const override {
    return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
  }

  void doAction(const QString& name) override {
    if (name == showMenuAction() || name == pressAction())
      List()->showPopup();
    else
      QAccessibleWidget::doAction(name);
  }

 private:
  QComboBox* List() const { return static_cast<QComboBox*>(widget()); }
};

// The bar steps with the seconds a request takes; its value for a screen
// reader is the share of the image written, as the status line gives it.
class ProgressAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit ProgressAccessible(QProgressBar* bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return QStringLiteral("%1 %").arg(ProgressPercentShown());
    return QAccessibleWidget::text(t);
  }

  QVariant currentValue() const override { return ProgressPercentShown(); }
  void setCurrentValue(const QVariant&) override {}
  QVariant maximumValue() const override { return 100; }
  QVariant minimumValue() const override { return 0; }
  QVariant minimumStepSize() const override { return 1; }
};

QAccessibleInterface* WindowInterfaces(const QString&, QObject* object) {
  if (auto* window = dynamic_cast<TfrmMain*>(object)) return new WindowAccessible(window);
  auto* window = object != nullptr ? dynamic_cast<TfrmMain*>(object->parent()) : nullptr;
  if (window == nullptr) return nullptr;
  if (object == window->cbDrv) return new DriveListAccessible(window->cbDrv);
  if (object == window->ProgressBar1) return new ProgressAccessible(window->ProgressBar1);
  // Named by the window's title (app/title_strip.h); its buttons are its parts.
  if (auto* strip = dynamic_cast<TitleStrip*>(object)) return new QAccessibleWidget(strip, QAccessible::TitleBar);
  return nullptr;
}

}  // namespace

void InstallWindowAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(WindowInterfaces);
    return true;
  }();
  (void)installed;
}

int ProgressPercentShown() { return PercentWritten(Progress.ChunksWritten, Progress.ChunksTotal); }

void NoteProgressValueChanged(QProgressBar* bar) {
  if (bar == nullptr || !QAccessible::isActive()) return;
  QAccessibleValueChangeEvent event(bar, ProgressPercentShown());
  QAccessible::updateAccessibility(&event);
}

void MakeBoxReadable(QMessageBox& box, bool hasCaption) {
  if (!hasCaption) box.setAccessibleName(QString::fromLatin1(kApplicationTitle));
  // The text under the box's own is made when it is set, after the buttons:
  // read in creation order it would come after OK.
  if (auto* buttons = box.findChild<QDialogButtonBox*>()) buttons->raise();
}
