// Replacing a file whole, as git's lockfile does: the new bytes go to a file made beside the old
// one (without a name, so that nothing any run left in the directory stands in its way), which
// takes the old one's identity, is flushed with it, takes a temporary name and is renamed over
// the old one. After a crash or a power cut at any instant the old file's name holds the old
// file or the new one, whole, and whoever could use the old one can use the new. Each step says
// whether it went; where one did not, the caller keeps the old file (or writes into it in place).
// Used for the upload log's rewrite by rename and for every bulletin. Internal to platform/.
#pragma once

#include <string>

namespace vexa {

// Owners, the one rule: the new file takes the old one's owner where this account may give a
// file away. Where it may not, a file whose owner must stay (kKept: the upload log, whose owner's
// runs go on writing it whatever its mode) is not replaced; any other (kMayBecomeOurs: a
// bulletin, which the BBS only reads) stays this account's, with the old group, mode and extended
// attributes, so that every account that reached it through its group or an ACL still does.
enum class OwnerRule { kKept, kMayBecomeOurs };

// Step 1: a new empty file without a name in the directory of `path` (O_TMPFILE, mode
// `mode` less the umask), under this run's exclusive flock taken before it ever has a name, so
// that whoever opens it by a name waits for this run. The descriptor, or -1 where the directory
// or its file system cannot make one (SMB, older NFS). Where the file system gives no locks
// (ENOLCK, EOPNOTSUPP) the file is made all the same, unlocked, and `*no_locks` says so.
int MakeUnnamedFileBeside(const std::string& path, unsigned mode, bool* no_locks);

// Step 2: gives the new file open on `fd` the owner, group and mode of the old file open on
// `old_fd` under `rule`, then its extended attributes (its ACL among them). False where that
// cannot all be given.
bool GiveIdentity(int fd, int old_fd, OwnerRule rule);

// Steps 3 to 5: flushes the new file open on `fd` to the disk with its identity (fsync:
// fdatasync would leave a new owner, group and mode behind); an unnamed one takes the name
// `temporary`, which must be free; it is renamed over `path`, and with `sync_directory` the
// directory is flushed so that the rename itself is on the disk. 0 once `path` names the new
// file; otherwise the errno of the step refused (EEXIST: `temporary` is taken; a refused rename,
// after which nothing is left at `temporary`), with `path` unchanged. A failed flush throws
// RunTimeFailure (a disk that cannot keep the new file).
int PutNewFileInPlace(int fd, bool unnamed, const std::string& temporary, const std::string& path,
               bool sync_directory);

}  // namespace vexa
