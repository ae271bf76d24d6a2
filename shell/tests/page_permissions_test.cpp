// Which requests of which pages the shell grants: the microphone for the program's own pages in the
// main window, and nothing else. Frames of other origins are also kept out by the pages' content
// policy; this rule holds even where that policy would not.
#include "page_permissions.h"

#include <gtest/gtest.h>

namespace {

using Feature = QWebEnginePage::Feature;

struct Case {
    const char* what;
    const char* window;
    const char* page;
    const char* origin;
    Feature feature;
    bool granted;
};

TEST(PagePermissions, OnlyTheMainWindowsOwnPagesGetTheMicrophone) {
    const Case cases[] = {
        {"own page in main, microphone", "main", "vessa://localhost/index.html", "vessa://localhost",
         Feature::MediaAudioCapture, true},
        {"camera", "main", "vessa://localhost/index.html", "vessa://localhost", Feature::MediaVideoCapture, false},
        {"microphone and camera", "main", "vessa://localhost/index.html", "vessa://localhost",
         Feature::MediaAudioVideoCapture, false},
        {"screen", "main", "vessa://localhost/index.html", "vessa://localhost", Feature::DesktopVideoCapture, false},
        {"location", "main", "vessa://localhost/index.html", "vessa://localhost", Feature::Geolocation, false},
        {"notifications", "main", "vessa://localhost/index.html", "vessa://localhost", Feature::Notifications, false},
        {"a frame of another origin", "main", "vessa://localhost/index.html", "http://127.0.0.1:9",
         Feature::MediaAudioCapture, false},
        {"another origin's page in main", "main", "http://127.0.0.1:9/", "http://127.0.0.1:9",
         Feature::MediaAudioCapture, false},
        {"an overlay", "overlay:transcription", "vessa://localhost/overlay.html", "vessa://localhost",
         Feature::MediaAudioCapture, false},
        {"the QR window", "qr-code-window", "vessa://localhost/qr.html", "vessa://localhost",
         Feature::MediaAudioCapture, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vessa::grants_feature(c.window, QUrl(QString::fromUtf8(c.page)), QUrl(QString::fromUtf8(c.origin)),
                                        c.feature),
                  c.granted)
            << c.what;
}

}  // namespace
