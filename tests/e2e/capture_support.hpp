// A management process's capture through the shipped library, and the sign
// that rotate mode has ended.
#pragma once

#include <cstdint>
#include <cstdio>
#include <dirent.h>

#include "zq_diag.h"

namespace e2e {

// The threads of this process: rotate mode's chain runs in threads of the
// library here; a runtime may keep threads of its own (a sanitizer's).
inline int threads_of_this_process() {
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks) return 0;
    int threads = 0;
    while (const dirent *entry = readdir(tasks))
        if (entry->d_name[0] != '.') ++threads;
    closedir(tasks);
    return threads;
}
inline int threads_before_capture = 1;

// Starts a user capture (mode 0 single, 1 rotate) on all interfaces through
// the capture block, with the lab's FTP server for rotate mode's uploads.
inline int start_capture(uint32_t mode) {
    threads_before_capture = threads_of_this_process();
    g_cap_exec = {};
    g_cap_exec.mode = mode;
    g_cap_exec.kind = 0; // all interfaces
    snprintf(g_cap_exec.url, sizeof(g_cap_exec.url), "ftp://diag:diagpass@203.0.113.21/upload");
    g_cap_exec.protocol = UPLOAD_PROTOCOL_FTP;
    g_cap_exec.wan_mask = 0x01;
    g_cap_exec.action = 1;
    return capture_set();
}

// Rotate mode has ended: its threads (the watcher, the uploader and the end,
// all in this process) are gone; the end stops, releases, removes the files
// and the route before its thread ends, and the uploader has finished its
// last transfer. (The journal's last route command is no sign: an upload
// that outlasts the end's wait adds its route after the end's removal.)
inline bool rotate_chain_ended() { return threads_of_this_process() <= threads_before_capture; }

} // namespace e2e
