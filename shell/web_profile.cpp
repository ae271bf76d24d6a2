/*
 * Builds the web engine profiles, choosing between one with a name and folders on disk and one
 * that lives in memory, which is also the fallback when either folder is unavailable.
 */
#include "web_profile.h"

#include <QDir>
#include <QStandardPaths>
#include <QWebEngineProfile>
#include <string>

#include "files/app_data_path.h"

namespace vessa {
namespace {

// The name of the engine's folder inside the program's data and cache folders.
constexpr char kProfileName[] = "webview";

}  // namespace

QWebEngineProfile* create_persistent_profile(std::string_view identifier, QObject* parent) {
    auto data = app_data_folder(identifier);
    const QString cache_root = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!data || cache_root.isEmpty()) {
        qWarning("vessa: no folder to keep the web view's data in; it is kept in memory for this run");
        return create_in_memory_profile(parent);
    }
    // Passing a name is what makes Qt keep the profile on disk; the constructor without one gives
    // an off-the-record profile.
    auto* profile = new QWebEngineProfile(QString::fromLatin1(kProfileName), parent);
    profile->setPersistentStoragePath(QString::fromStdString((data.value() / kProfileName).string()));
    // The view need not end in a null, so its size is passed along. An identifier "demo" gives
    // demo/webview under the cache root.
    profile->setCachePath(QDir(cache_root)
                              .filePath(QString::fromUtf8(identifier.data(), qsizetype(identifier.size())) +
                                        QLatin1Char('/') + QLatin1String(kProfileName)));
    return profile;
}

QWebEngineProfile* create_in_memory_profile(QObject* parent) { return new QWebEngineProfile(parent); }

}  // namespace vessa
