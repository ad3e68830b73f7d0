// Lumeta's own folders (the settings, the cache of waveforms) and the files
// in them. Their names are known and the base folder above them may be
// shared, so another user could make the folder first, or plant links in it
// that a save would write through. A folder is therefore used only when it
// is the user's and nobody else may write in it; its entries are opened
// relative to the folder without following links, and replaced through a
// temporary of the folder's own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace files {

enum class FolderState {
    Usable,      // a folder of the user's that only the user may write
    Missing,     // not there (and not to be made)
    Refused,     // there, but someone else's, writable by others, or no folder
    Unavailable, // could not be made or opened (permissions, a full disk)
};

// Where the chain of symbolic links at path ends (path itself when it is no
// link or cannot be looked at). A link is followed only when the user or
// root made it in a folder of the user's or root's that neither group nor
// others may write: a user may keep a file or folder elsewhere, but a link
// someone else made, or one that someone else could have moved into a
// shared folder, is never entered. Folders along the way are followed as
// the system follows them. Empty when a link is not to be followed, cannot
// be read or the chain does not end.
std::string resolveOwnLinks(std::string path);

// Opens dir, following only such links at its last component
// (resolveOwnLinks). A descriptor (O_DIRECTORY, close-on-exec)
// with the folder's status in st, or -1 with errno (ELOOP for a link of
// someone else's).
int openFolder(const std::string &dir, struct stat *st);

// One of Lumeta's folders: a directory the user owns that neither group nor
// others may write. With create, a missing folder (and any missing folder
// above it) is made, mode 0700 whatever the umask; a folder that was there
// keeps its mode. The descriptor, or -1; state says why.
int openPrivateFolder(const std::string &dir, bool create, FolderState *state = nullptr);

// The names of the entries in the folder open as `folder` ("." and ".."
// left out), read through a copy of the descriptor, so its own place is not
// moved. Empty when the folder cannot be read.
std::vector<std::string> entryNames(int folder);

// Replaces the entry name of the folder by content: a temporary made with
// O_EXCL in the folder, given mode whatever the umask, written, fsynced and
// renamed over the name, then the folder fsynced. Whatever was there under
// that name (a link, a FIFO) is replaced, never followed or opened.
// Temporaries of this name that killed saves left behind are removed. False
// when a step fails; the old entry is then untouched.
[[nodiscard]] bool replaceEntry(int folder, const std::string &name, std::string_view content,
                                mode_t mode);

} // namespace files
