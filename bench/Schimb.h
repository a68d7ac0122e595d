#pragma once

#include <QStringList>

// kolvi-bench schimb [--numar N] [--serviciu PROGRAM]
// File fetches by the agent while another thread keeps swapping the file, and its folder,
// for links to outside the allowed folder. Prints how many uploads carried outside bytes
// (it must be 0).
int schimb(const QStringList& argumente);
