#pragma once

#include <QStringList>

// kolvi-bench runda [--numar N] [--pauza-ms M] [--libsecret] [--serviciu PROGRAM]
// Round trip of one agent command over loopback: queued at the local service, listed by
// the agent, answered back. Prints median, p90, min and max in milliseconds.
int runda(const QStringList& argumente);
