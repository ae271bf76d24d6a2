// Message boxes show a page's text as it is: never as markup with links the system would open.
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <gtest/gtest.h>

#include "bridge/page_bridge.h"
#include "bridge/reply_state.h"
#include "plugins/dialog_plugin.h"

namespace vessa {
namespace {

QMessageBox* open_box() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    return nullptr;
}

TEST(DialogPlugin, ShowsPageTextAsPlainText) {
    const std::string text = R"(Mic failed: <a href="file:///etc/passwd">details</a> <b>now</b>)";
    for (const char* command : {"message", "ask", "confirm"}) {
        DialogPlugin dialog;
        InvokeRequest request{
            "main", "main", "vessa://localhost/index.html", command, {{"message", text}, {"title", "<i>t</i>"}}};
        dialog.invoke(request,
                      Reply(std::make_shared<ReplyState>(nullptr, "plugin:dialog|" + std::string(command), 1, 2)));
        QMessageBox* box = open_box();
        ASSERT_NE(box, nullptr) << command;
        EXPECT_EQ(box->textFormat(), Qt::PlainText) << command;
        bool shown_as_is = false;
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (label->text() != QString::fromStdString(text)) continue;
            shown_as_is = true;
            // Qt decides rich text per label unless told; a plain label has no links to open.
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << command;
        }
        EXPECT_TRUE(shown_as_is) << command;
        box->done(0);
        QApplication::processEvents();
    }
}

// Window managers draw the title in a bold font beside the window's icon and three buttons, and cut
// it short when the window is narrower than all of that.
TEST(DialogPlugin, MessageBoxIsWideEnoughForItsTitle) {
    constexpr int kTitleBarButtons = 150;
    for (const char* title : {"Unable to start recording", "Unable to switch microphone"}) {
        DialogPlugin dialog;
        InvokeRequest request{"main",
                              "main",
                              "vessa://localhost/index.html",
                              "message",
                              {{"message", "Requested device not found"}, {"title", title}, {"kind", "error"}}};
        dialog.invoke(request, Reply(std::make_shared<ReplyState>(nullptr, "plugin:dialog|message", 1, 2)));
        QMessageBox* box = open_box();
        ASSERT_NE(box, nullptr);
        QApplication::processEvents();
        QFont bold = box->font();
        bold.setBold(true);
        EXPECT_GE(box->width(), QFontMetrics(bold).horizontalAdvance(title) + kTitleBarButtons) << title;
        // The text still shows whole at that width.
        for (QLabel* label : box->findChildren<QLabel*>())
            if (label->text() == "Requested device not found")
                EXPECT_GE(label->width(), label->sizeHint().width()) << title;
        box->done(0);
        QApplication::processEvents();
    }
}

}  // namespace
}  // namespace vessa

int main(int argc, char** argv) {
    // No display is needed: the box is built and inspected off screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
