#pragma once

#include <string>
#include <vector>

namespace quorvex::ExtendedAttributes {

// Makes the file open on descriptor carry exactly the extended attributes of the file at path (not
// followed if it is a link): the access list (system.posix_acl_access), user, security and trusted
// attributes alike, each the one this process may read. Attributes it has that the file at path
// has not (a default access list its folder handed on, say) are taken away. Values already equal
// are left alone. False when one of them cannot be read, set or taken away by this process; a file
// system without extended attributes has none to carry.
bool carry(const std::string& path, int descriptor);

// The names of the extended attributes of the file open on descriptor that this process may see;
// none where they cannot be listed.
std::vector<std::string> names(int descriptor);

} // namespace quorvex::ExtendedAttributes
