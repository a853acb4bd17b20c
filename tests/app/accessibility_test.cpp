// What a screen reader is told, read through Qt's accessibility interfaces of
// the real window and its real boxes: the tree Qt's AT-SPI bridge hands to
// the accessibility bus is built from these same interfaces (names, roles,
// states, child order, values), call for call.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTimer>

#include "app/title_strip.h"
#include "update/endings.h"
#include "update/progress.h"
#include "tests/support/emulated_window_fixture.h"

namespace {

QAccessibleInterface* Accessible(QObject* object) { return QAccessible::queryAccessibleInterface(object); }

struct Heard {
  QString name;
  bool shown;
};

// The window's parts as a screen reader walks them: name (or, for a list,
// name and value), and whether it is reported as shown.
std::vector<Heard> Walk(QAccessibleInterface* window) {
  std::vector<Heard> parts;
  for (int i = 0; i < window->childCount(); ++i) {
    QAccessibleInterface* part = window->child(i);
    EXPECT_EQ(window->indexOfChild(part), i);
    EXPECT_EQ(part->parent()->object(), window->object());
    parts.push_back({part->text(QAccessible::Name), !part->state().invisible});
  }
  return parts;
}

QStringList ShownNames(const std::vector<Heard>& parts) {
  QStringList names;
  for (const Heard& part : parts)
    if (part.shown) names << part.name;
  return names;
}

bool ReportedShown(const std::vector<Heard>& parts, const QString& name) {
  for (const Heard& part : parts)
    if (part.name == name) return part.shown;
  ADD_FAILURE() << "no part named " << name.toStdString();
  return false;
}

const char kOlderDrive[] = "adapter 0 targets 8\ndrive d 0 2 revision RA6K new-revision RA7D\n";

}  // namespace

using AccessibilityTest = EmulatedWindowTest;

// The window is a frame named by its title; its parts are read as the
// screen shows them, the top sentence whole before the list; the list is
// named "Drive" and its entry is its value; the status panel under the
// buttons is not reported as shown.
TEST_F(AccessibilityTest, TheWindowIsReadInScreenOrderWithTheListNamedAndTheCoveredPanelHidden) {
  ConfigureDrives(kOlderDrive);
  TfrmMain& form = OpenShown();
  QAccessibleInterface* window = Accessible(&form);
  EXPECT_EQ(window->role(), QAccessible::Window);
  EXPECT_EQ(window->text(QAccessible::Name), form.windowTitle());
  const std::vector<Heard> parts = Walk(window);
  EXPECT_EQ(ShownNames(parts), QStringList({"Proceed to update firmware.",
                                            "The drive will eject tray and proceed to update firmware after",
                                            "clicking [UPDATE] button.", "Drive", "Version", "Current",
                                            "After updated", "RA6K", "RA7D", "Update or cancel", "Update progress",
                                            ""}));
  EXPECT_FALSE(ReportedShown(parts, "No Compatible Drive"));
  QAccessibleInterface* list = Accessible(form.cbDrv);
  EXPECT_EQ(list->role(), QAccessible::ComboBox);
  EXPECT_EQ(list->text(QAccessible::Value), "VEM     RPX-650 DVD-RW  RA6K  (0:2)");
  EXPECT_EQ(list->text(QAccessible::Value), form.cbDrv->currentText());
  ASSERT_EQ(list->childCount(), 1);  // its pop-up, with one item per drive
  EXPECT_EQ(list->child(0)->object(), static_cast<QObject*>(form.cbDrv->view()));
  EXPECT_TRUE(list->state().expandable);
  // The buttons inside their panel, UPDATE first.
  QAccessibleInterface* panel = Accessible(form.pCtrl);
  ASSERT_EQ(panel->childCount(), 2);
  EXPECT_EQ(panel->child(0)->text(QAccessible::Name), "Update");
  EXPECT_EQ(panel->child(1)->text(QAccessible::Name), "Cancel");
}

// Where the window draws its own title bar (Wayland), the bar is read
// first, as a title bar named by the caption whose parts are its two
// buttons; the controls follow in the same order as without it. Locked, the
// buttons are reported as gone.
TEST_F(AccessibilityTest, TheWindowsOwnTitleBarIsReadFirstWithItsButtons) {
  ConfigureDrives(kOlderDrive);
  window = std::make_unique<TfrmMain>(true);
  TfrmMain& form = *window;
  form.show();
  QCoreApplication::processEvents();
  const std::vector<Heard> parts = Walk(Accessible(&form));
  ASSERT_FALSE(parts.empty());
  QAccessibleInterface* bar = Accessible(&form)->child(0);
  EXPECT_EQ(bar->object(), static_cast<QObject*>(form.Strip));
  EXPECT_EQ(bar->role(), QAccessible::TitleBar);
  EXPECT_EQ(bar->text(QAccessible::Name), "Firmware Update Tool ver 5.4_C3 for Norvik");
  const QStringList below = ShownNames(std::vector<Heard>(parts.begin() + 1, parts.end()));
  EXPECT_EQ(below, QStringList({"Proceed to update firmware.",
                                "The drive will eject tray and proceed to update firmware after",
                                "clicking [UPDATE] button.", "Drive", "Version", "Current", "After updated", "RA6K",
                                "RA7D", "Update or cancel", "Update progress", ""}));
  const auto buttons = [&] {
    QStringList shown;
    for (int i = 0; i < bar->childCount(); ++i) {
      EXPECT_EQ(bar->child(i)->role(), QAccessible::Button);
      if (!bar->child(i)->state().invisible) shown << bar->child(i)->text(QAccessible::Name);
    }
    return shown;
  };
  EXPECT_EQ(buttons(), QStringList({"Minimize", "Close"}));
  form.SetSystemMenu(false);
  EXPECT_EQ(buttons(), QStringList());
  form.SetSystemMenu(true);
  EXPECT_EQ(buttons(), QStringList({"Minimize", "Close"}));
}

TEST_F(AccessibilityTest, WithoutADriveTheStatusPanelIsShownAndTheListIsNot) {
  ConfigureDrives("adapter 0 targets 8\n");
  TfrmMain& form = OpenShown();
  const std::vector<Heard> parts = Walk(Accessible(&form));
  EXPECT_TRUE(ReportedShown(parts, "No Compatible Drive"));
  EXPECT_TRUE(form.Panel1->isVisible());
  EXPECT_TRUE(Accessible(form.cbDrv)->state().invisible);
  EXPECT_TRUE(Accessible(form.pCtrl)->state().invisible);
}

// The bar moves with the seconds each request takes; what it reads as is
// the percentage the status line gives, at every step of the writing.
TEST_F(AccessibilityTest, TheBarReadsAsTheStatusLinesPercentage) {
  ConfigureDrives(kOlderDrive);
  TfrmMain& form = OpenShown();
  form.SetProgressRange(0, 60);  // as a release's transfer sets it
  QAccessibleInterface* bar = Accessible(form.ProgressBar1);
  ASSERT_NE(bar->valueInterface(), nullptr);
  EXPECT_EQ(bar->role(), QAccessible::ProgressBar);
  EXPECT_EQ(bar->text(QAccessible::Name), "Update progress");
  EXPECT_EQ(bar->valueInterface()->minimumValue().toInt(), 0);
  EXPECT_EQ(bar->valueInterface()->maximumValue().toInt(), 100);
  const QRegularExpression percent(QStringLiteral("\\((\\d+) %\\)"));
  for (uint32_t written : {0u, 1u, 11u, 26u, 51u, 52u}) {
    SCOPED_TRACE(written);
    ReportChunksWritten(written, 52);
    const QRegularExpressionMatch said = percent.match(form.labStatus->text());
    ASSERT_TRUE(said.hasMatch()) << form.labStatus->text().toStdString();
    EXPECT_EQ(bar->valueInterface()->currentValue().toInt(), said.captured(1).toInt());
    EXPECT_EQ(bar->text(QAccessible::Value), said.captured(1) + " %");
  }
  EXPECT_EQ(bar->valueInterface()->currentValue().toInt(), 100);
  EXPECT_LT(form.ProgressBar1->value(), 60);  // the bar itself still steps with the seconds
}

// A box is named by its caption, or by the tool's name where its title bar
// is blank; its text and the advice under it are read before its button.
TEST_F(AccessibilityTest, BoxesHaveANameAndTheirTextComesBeforeTheirButton) {
  struct Kind {
    Ending ending;
    const char* title;  // the title bar, as the ending table gives it
    const char* name;
    bool advice;
  } kinds[] = {
      {Ending::AlreadyCurrent, "VuDizud", "VuDizud", false},
      {Ending::WriteFailed, " ", "VEM Varnok", true},
  };
  OpenShown();
  App.MessageBoxHook = nullptr;
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    QString title, name;
    QStringList order;  // the box's parts as read, buttons by their names
    QTimer::singleShot(0, [&] {
      QMessageBox* box = nullptr;
      WaitFor([&] { return (box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) != nullptr; });
      if (box == nullptr) return;
      title = box->windowTitle();
      QAccessibleInterface* accessible = Accessible(box);
      name = accessible->text(QAccessible::Name);
      for (int i = 0; i < accessible->childCount(); ++i) {
        QAccessibleInterface* part = accessible->child(i);
        if (part->state().invisible) continue;  // the icon of a box without one
        if (part->role() == QAccessible::StaticText) order << part->text(QAccessible::Name);
        for (int j = 0; j < part->childCount(); ++j) order << "button " + part->child(j)->text(QAccessible::Name);
      }
      box->button(QMessageBox::Ok)->click();
    });
    ShowEndingBox(kind.ending);
    EXPECT_EQ(title, QString::fromLatin1(kind.title));
    EXPECT_EQ(name, QString::fromLatin1(kind.name));
    ASSERT_EQ(order.size(), kind.advice ? 3 : 2) << order.join(" | ").toStdString();
    EXPECT_EQ(order[0], QString::fromLatin1(EndingOf(kind.ending).text));
    if (kind.advice) EXPECT_TRUE(order[1].startsWith("The drive's flash may be half-written.")) << order[1].toStdString();
    EXPECT_EQ(order.back(), "button OK");
  }
}
