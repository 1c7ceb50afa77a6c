// What install writes, for tests that compare its output byte for byte: the
// banner and the result lines of its common ends.
#pragma once

#include <string>

#include "texts.h"

inline const std::string InstallBanner =
    Crlf({"", "Installation for TORQIN! Ver 2.5", "Adds the TORQIN! commands to the ACAD.PGP of this directory", ""});
inline const std::string CompleteLine = "Installation Complete\r\n";
inline const std::string InstalledLine = "TORQIN! has been installed already. ACAD.PGP was not modified.\r\n";
inline const std::string UnopenedLine = "Unable to open the file ACAD.PGP - Cannot continue\r\n";
inline const std::string InUseLine = "ACAD.PGP is in use by another program - ACAD.PGP was not modified.\r\n";
