#include "crash_reporting.h"
#include "focus_running_instance.h"
#include "plugins/clipboard_plugin.h"
#include "plugins/credentials_plugin.h"
#include "plugins/dialog_plugin.h"
#include "plugins/single_instance_plugin.h"
#include "plugins/opener_plugin.h"
#include "plugins/process_plugin.h"
#include "plugins/updater_plugin.h"
#include "plugins/store_plugin.h"
#include "plugins/window_state_plugin.h"
#include "sentry_plugin.h"
#include "startup.h"

namespace parlando {

// The nine plugins, one line each, in their fixed order, and the credential store after them.
void register_plugins(vessa::ShellBuilder& builder, CrashReporting* crash) {
    builder.plugin(std::make_unique<vessa::SingleInstancePlugin>(focus_running_instance));
    builder.plugin(std::make_unique<vessa::DialogPlugin>());
    builder.plugin(std::make_unique<vessa::ProcessPlugin>());
    builder.plugin(std::make_unique<vessa::UpdaterPlugin>());  // settings from the context
    builder.plugin(std::make_unique<SentryPlugin>(crash ? crash->client() : nullptr));
    builder.plugin(std::make_unique<vessa::StorePlugin>());
    builder.plugin(std::make_unique<vessa::OpenerPlugin>());  // opening links on click: on
    builder.plugin(std::make_unique<vessa::ClipboardPlugin>());
    builder.plugin(std::make_unique<vessa::WindowStatePlugin>());  // every kind of state, every window
    builder.plugin(std::make_unique<vessa::CredentialsPlugin>());  // the credential store (the sign-in token)
}

}  // namespace parlando
