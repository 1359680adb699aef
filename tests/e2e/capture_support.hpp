// A management process's capture through the shipped library, and the sign that rotate mode has ended.
#pragma once

#include <cstdint>
#include <cstdio>

#include "capture/capture.h"
#include "zq_diag.h"

using namespace zq;

namespace e2e {

// Starts a user capture (0 single, 1 rotate) on all interfaces, rotate mode uploading to the lab's FTP
// server.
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

// Rotate mode has ended: its threads (watcher, uploader, end) are gone. Not the journal's last route command:
// an upload that outlasts the end's wait adds its route after the end removed it.
inline bool rotate_chain_ended() { return count_rotate_threads() == 0; }

} // namespace e2e
