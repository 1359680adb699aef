// A management process's capture through the shipped library, and the sign
// that rotate mode has ended.
#pragma once

#include <cstdint>
#include <cstdio>

#include "capture/capture.h"
#include "zq_diag.h"

using namespace zq;

namespace e2e {

// Starts a user capture (mode 0 single, 1 rotate) on all interfaces through
// the capture block, with the lab's FTP server for rotate mode's uploads.
inline int start_capture(uint32_t mode) {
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
inline bool rotate_chain_ended() { return count_rotate_threads() == 0; }

} // namespace e2e
