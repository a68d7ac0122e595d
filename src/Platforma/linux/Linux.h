#pragma once

// Installs the Linux backends of every platform service and makes SIGTERM and SIGINT
// quit the application the way the session's logout does. Called by `main` once the
// application object exists.
namespace Platforma::Linux {

void instaleaza();

} // namespace Platforma::Linux
