#pragma once
// The engine profiles the windows' pages live in.
#include <string_view>

class QObject;
class QWebEngineProfile;

namespace vessa {

/// The profile of every window: named and kept on disk, so that web storage, the engine's cache and
/// the salt behind media device ids are the same from one run to the next (a saved microphone choice
/// still names the same device). Its data lives in the application-data folder of `identifier`, its
/// cache in the user's cache folder under the same name. Without a home folder to keep it in, the
/// profile is kept in memory.
QWebEngineProfile* create_persistent_profile(std::string_view identifier, QObject* parent);

/// A profile that keeps nothing on disk, for windows created as incognito.
QWebEngineProfile* create_in_memory_profile(QObject* parent);

}  // namespace vessa
