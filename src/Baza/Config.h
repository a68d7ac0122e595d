#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// The three base addresses of the assistant service and the program's version.
// Each address is read once, on first use, from its override variable or the build's default.
namespace Config {

const QUrl& portal(); // KOLVI_PORTAL
const QUrl& mcp();    // KOLVI_MCP
const QUrl& site();   // KOLVI_SITE

// The host of the build's site address, never of an override: the one the user's
// "Nu ajung la …" sentences name.
QString gazdaSite();

// The address of `cale` on the site: none unless `cale` is an absolute path and the address
// stays on the site's scheme, host and port (a catalog's "@other.host/…" does not).
std::optional<QUrl> peSite(const QString& cale);

// The version this build carries, "0.0.0" when it carries none.
QString versiune();

} // namespace Config
