// Extended attributes (POSIX ACLs among them) handed from an old file to the new file that
// takes its place, so that an account an ACL lets in keeps its access.
#pragma once

namespace vexa {

// Gives the file open on `to` every extended attribute of the file open on `from`, value for
// value; false when one cannot be read or set (another account's security label, a file system
// without attributes while the old file had some); none to copy is no failure. Call after the new file's mode is set: an
// access ACL sets the group bits, as the old file's mode did.
bool CopyExtendedAttributes(int from, int to);

}  // namespace vexa
