#pragma once
#include <QWebEngineUrlSchemeHandler>

#include "core/asset_table.h"

namespace vessa {

/// The scheme of the program's own pages: vessa://localhost/<path>.
inline constexpr char kAssetScheme[] = "vessa";
inline constexpr char kAssetHost[] = "localhost";

/// Serves the embedded web files to every web view.
class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    AssetSchemeHandler(const AssetTable& table, QObject* parent = nullptr);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

    /// Registers the scheme with the engine; must run before the application object exists.
    static void register_scheme();

private:
    const AssetTable& m_table;
};

}  // namespace vessa
