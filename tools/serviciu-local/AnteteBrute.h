#pragma once

#include <map>
#include <optional>
#include <string>

// httplib 0.11 percent-decodes header values while parsing them ("Plan%20etaj%201%2Epdf"
// arrives as "Plan etaj 1.pdf"), yet the service must see what the client sent. So every
// recv() of this program passes through here, and each server thread keeps the bytes of its
// connection until the header block of the request they carry has been taken.
namespace AnteteBrute {

// On the thread that handles the request, once httplib has parsed its head: the header
// values exactly as sent, by lower-case name (repeated headers joined with ", "). None when
// the head is not among the bytes kept.
std::optional<std::map<std::string, std::string>> iaCerereaCurenta(const std::string& metoda,
                                                                   const std::string& tinta);

} // namespace AnteteBrute
