#pragma once

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// Failures that a test makes happen even when it runs as root, which reads
// and writes past file permissions.

// While alive, file permissions hold for this thread even when it runs as
// root (the capabilities that bypass them are taken out of the effective set).
class PermissionsEnforced {
public:
    PermissionsEnforced()
    {
        if (::geteuid() != 0 || ::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2];
        std::memcpy(reduced, m_saved, sizeof reduced);
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_dropped = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~PermissionsEnforced()
    {
        if (m_dropped)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    PermissionsEnforced(const PermissionsEnforced&) = delete;
    PermissionsEnforced& operator=(const PermissionsEnforced&) = delete;
    // False when running as root and the capabilities could not be dropped.
    bool active() const { return ::geteuid() != 0 || m_dropped; }

private:
    __user_cap_header_struct m_header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct m_saved[2] {};
    bool m_dropped = false;
};

// While alive, this process can open no further file (the limit on open files
// sits at the lowest free descriptor): the next open, of any file, fails with
// EMFILE, for root too.
class FileHandlesExhausted {
public:
    FileHandlesExhausted()
    {
        if (::getrlimit(RLIMIT_NOFILE, &m_saved) != 0)
            return;
        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (lowestFree < 0)
            return;
        ::close(lowestFree);
        rlimit none = m_saved;
        none.rlim_cur = rlim_t(lowestFree);
        m_set = ::setrlimit(RLIMIT_NOFILE, &none) == 0;
    }
    ~FileHandlesExhausted()
    {
        if (m_set)
            ::setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    FileHandlesExhausted(const FileHandlesExhausted&) = delete;
    FileHandlesExhausted& operator=(const FileHandlesExhausted&) = delete;
    bool active() const { return m_set; }

private:
    rlimit m_saved {};
    bool m_set = false;
};

// Makes the descriptor this process holds open on the file at path (its
// canonical path) write into /dev/full from now on: the next write to it
// fails with ENOSPC, as on a full disk, for root too. False when no
// descriptor is open on path.
inline bool RedirectToFullDevice(const char* path)
{
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds)
        return false;
    int found = -1;
    char target[4096];
    while (const dirent* entry = ::readdir(fds)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        if (std::strcmp(target, path) == 0) {
            found = std::atoi(entry->d_name);
            break;
        }
    }
    ::closedir(fds);
    if (found < 0)
        return false;
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0)
        return false;
    const bool redirected = ::dup2(full, found) == found;
    ::close(full);
    return redirected;
}

// While alive, a tmpfs of the given size ("64k", "2m") is mounted over the
// folder at path, owner-only, so that a test can fill it; it is detached at
// the end. Only root may mount: see mounted().
class MountedTmpfs {
public:
    MountedTmpfs(const char* path, const char* size)
        : m_path(path)
    {
        const std::string options = std::string("size=") + size + ",mode=0700";
        m_mounted = ::mount("tmpfs", path, "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~MountedTmpfs()
    {
        if (m_mounted)
            ::umount2(m_path.c_str(), MNT_DETACH);
    }
    MountedTmpfs(const MountedTmpfs&) = delete;
    MountedTmpfs& operator=(const MountedTmpfs&) = delete;
    bool mounted() const { return m_mounted; }

private:
    std::string m_path;
    bool m_mounted = false;
};
