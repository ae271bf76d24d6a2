/*
 * Decides by fixed rule what a page may use. The handler connected to the page's signal passes the
 * window label, the page's current address and the requesting origin to a stateless check, and
 * hands the verdict straight back to the engine.
 */
#include "page_permissions.h"

#include "core/navigation.h"

namespace vessa {
namespace {

bool is_local(const QUrl& url) { return page_origin(url.toString().toStdString()) == PageOrigin::Local; }

}  // namespace

// Both addresses must be local: an embedded frame can have another origin than the page that holds
// it.
bool grants_feature(std::string_view window_label, const QUrl& page_url, const QUrl& origin,
                    QWebEnginePage::Feature feature) {
    // Camera, screen, location, notifications, pointer lock: no page of this program needs them.
    return feature == QWebEnginePage::MediaAudioCapture && window_label == kMicrophoneWindow && is_local(page_url) &&
           is_local(origin);
}

void answer_permission_requests(QWebEnginePage* page, const QString& window_label) {
    // The handler outlives this call, so it captures its own copy of the label.
    const std::string label = window_label.toStdString();
    QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                     [page, label](const QUrl& origin, QWebEnginePage::Feature feature) {
                         // The address is read at each request, so the answer follows navigation.
                         const bool granted = grants_feature(label, page->url(), origin, feature);
                         page->setFeaturePermission(origin, feature,
                                                    granted ? QWebEnginePage::PermissionGrantedByUser
                                                            : QWebEnginePage::PermissionDeniedByUser);
                     });
}

}  // namespace vessa
