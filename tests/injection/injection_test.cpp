// Every payload of the injection table through every field of outside text
// that the library uses: the control blocks, the exported requests, the
// diagnosis manager's answers, the gateway's files and the decoded
// captures. One test per field; each puts the payloads into the field one
// after the other, in one lab, and uses the field the way the library does
// (the method or entry point that reads it, not a whole diagnosis).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "capture/capture.h"
#include "engine/engine.h"
#include "engine/exec_block.h"
#include "engine/util.h"
#include "injection.hpp"
#include "lab/zqlab.hpp"
#include "methods/methods.h"
#include "methods/network/pppoe_analysis.h"
#include "records/records.h"
#include "tests/methods/method_support.hpp"
#include "upload/upload.h"

namespace {

using injection::as_read;
using injection::field_rule;
using injection::log_of;
using injection::observation;
using injection::payload;
using injection::run_field;

// The payload's bytes in a fixed field, as a caller fills it: all of them
// that fit, NULs included; one that fills the field leaves no terminator.
template <size_t N> void fill(char (&field)[N], const std::string &text) {
    memset(field, 0, N);
    memcpy(field, text.data(), text.size() < N ? text.size() : N);
}

template <size_t N> std::string text_of(const char (&field)[N]) { return std::string(zq::view(field)); }

void wait_for_worker(const diag_exec_ctl &block) {
    for (int i = 0; i < 3000 && zq::worker_busy(block); ++i) usleep(10000);
    ASSERT_FALSE(zq::worker_busy(block)) << "the worker did not end";
}

void stop_any_capture() {
    if (!zqlab::pids("tcpdump").empty()) stop_tcpdump_catch();
}

// One diagnosis step of `method` on a cleared message buffer.
uint32_t step(const char *method) { return method_test::run_step(method, ACTION_DIAG).result; }

using method_test::records;

// Lines the library writes when it refuses a value of each kind.
#define URL_REFUSALS                                                                                         \
    "refused url", "wput url parse error", "file upload params error", "rotate mode init error"
#define NAME_REFUSALS "refused file_name", "does not exist and cannot be renamed or uploaded"
#define INTERFACE_REFUSALS "invalid interface name", "empty interface", "tcpdump command is too long"
#define NUL_REFUSAL "output holds a NUL byte"
#define NUMBER_REFUSAL "is no plain number"

class Injection : public ::testing::Test {
  protected:
    void SetUp() override {
        memset(&g_diag_exec, 0, sizeof(g_diag_exec));
        memset(&g_cap_exec, 0, sizeof(g_cap_exec));
        clear_diag_chain();
        zq_diag_msg_reset();
        zqlab::write_file("/tmp/diag_file/.keep", "");
    }
    void TearDown() override {
        stop_any_capture();
        EXPECT_EQ(is_diag_permit_holding(), 0) << "a refused payload left the permit taken";
    }
};

// The table itself: at least 40 payloads, every family with several.
TEST(Payloads, EveryFamilyIsThere) {
    std::vector<std::string> families;
    for (const payload &p : injection::payloads())
        if (families.empty() || families.back() != p.family) families.push_back(p.family);
    const std::vector<std::string> expected = {"backtick",     "semicolon", "pipe",     "and",
                                               "dollar-paren", "ifs",       "quote",    "newline",
                                               "option",       "path",      "oversize", "nul"};
    EXPECT_EQ(families, expected);
    EXPECT_GE(injection::payloads().size(), 40u);
    std::string list;
    for (const std::string &f : families) list += (list.empty() ? "" : ", ") + f;
    printf("injection-table: %zu payloads in %zu families: %s\n", injection::payloads().size(),
           families.size(), list.c_str());
}

// ---- Control blocks and exported requests --------------------------------------

TEST_F(Injection, CaptureBlockUrl) {
    run_field({"g_cap_exec.url", {URL_REFUSALS}, true, false}, [](const payload &p) {
        zqlab::write_file(ZQ_CAPTURE_TAR, "the capture\n");
        memset(&g_cap_exec, 0, sizeof(g_cap_exec));
        fill(g_cap_exec.url, p.text);
        g_cap_exec.action = 2;
        observation seen;
        seen.log = log_of([] {
            EXPECT_EQ(capture_set(), 0);
            wait_for_worker(g_cap_exec);
        });
        EXPECT_EQ(zq::get_state(g_cap_exec), EXEC_UPLOAD_FAIL);
        // Nothing is lost: the archive stays on the gateway, stamped.
        EXPECT_TRUE(zqlab::file_exists("/tmp/capture_file/11161621cap.tar"));
        return seen;
    });
}

TEST_F(Injection, DiagnosisBlockUrlPath) {
    const std::string server = "ftp://diag:diagpass@203.0.113.21/";
    // A path that passes the URL's rule is the caller's choice of server
    // directory: kept.
    run_field({"g_diag_exec.url (after the server)", {URL_REFUSALS}, false, true}, [&](const payload &p) {
        zqlab::write_file("/tmp/diag_file/diag_log.tar", "the package\n");
        memset(&g_diag_exec, 0, sizeof(g_diag_exec));
        fill(g_diag_exec.url, server + p.text);
        observation seen;
        seen.log = log_of([] {
            upload_params params{};
            diagnose_upload_setting(&params);
            zq_file_upload(params);
        });
        seen.kept = true;
        return seen;
    });
}

TEST_F(Injection, CaptureBlockUrlInRotateMode) {
    run_field({"g_cap_exec.url (rotate mode)", {URL_REFUSALS}, true, false}, [](const payload &p) {
        memset(&g_cap_exec, 0, sizeof(g_cap_exec));
        fill(g_cap_exec.url, p.text);
        g_cap_exec.mode = 1;
        g_cap_exec.action = 1;
        observation seen;
        seen.log = log_of([] { EXPECT_EQ(capture_set(), -1); });
        EXPECT_TRUE(zqlab::pids("tcpdump").empty());
        EXPECT_EQ(is_diag_permit_holding(), 0);
        return seen;
    });
}

TEST_F(Injection, DiagnosisBlockFileName) {
    run_field({"g_diag_exec.file_name", {NAME_REFUSALS}, true, true}, [](const payload &p) {
        std::remove("/tmp/diag_file/diag_log.tar");
        fill(g_diag_exec.file_name, p.text);
        observation seen;
        seen.log = log_of([] {
            upload_params params{};
            diagnose_upload_setting(&params);
        });
        return seen;
    });
}

TEST_F(Injection, CaptureBlockFileName) {
    run_field({"g_cap_exec.file_name", {NAME_REFUSALS}, true, true}, [](const payload &p) {
        zqlab::write_file(ZQ_CAPTURE_TAR, "the capture\n");
        fill(g_cap_exec.file_name, p.text);
        observation seen;
        upload_params params{};
        seen.log = log_of([&] { capture_upload_setting(&params); });
        // The new archive is what goes out, whatever the old name held.
        EXPECT_STREQ(params.local_file, "/tmp/capture_file/11161621cap.tar");
        EXPECT_TRUE(zqlab::file_exists(params.local_file));
        return seen;
    });
}

tcpdump_req request(const std::string &interface, const std::string &filter) {
    tcpdump_req req{};
    req.mode = 0;
    req.catch_count = 10;
    fill(req.interface, interface);
    fill(req.filter, filter);
    return req;
}

TEST_F(Injection, TcpdumpRequestInterface) {
    run_field({"tcpdump_req.interface", {INTERFACE_REFUSALS}, true, true}, [](const payload &p) {
        observation seen;
        seen.log = log_of([&] { zq_get_tcpdump_file(request(p.text, "")); });
        stop_any_capture();
        return seen;
    });
}

// A stand-in for tcpdump, first in PATH for this test's process and the
// shells it starts: it writes the arguments it got, NUL-separated (to a
// scratch name first, so a reader never sees half of them), and stays until
// it is stopped, as a capture does. Its process name is tcpdump, so the
// library sees its capture start.
constexpr const char *RECORDER_DIR = "/tmp/zq-tcpdump-recorder";
constexpr const char *RECORDED_ARGV = "/tmp/zq-tcpdump-argv";
constexpr const char *RECORDER = "#!/bin/sh\n"
                                 "printf '%s\\0' \"$@\" >/tmp/zq-tcpdump-argv.new\n"
                                 "mv /tmp/zq-tcpdump-argv.new /tmp/zq-tcpdump-argv\n"
                                 "trap 'kill $! 2>/dev/null; exit 0' TERM\n"
                                 "sleep 60 &\n"
                                 "wait\n";

void put_recorder_first_in_path() {
    const std::string path = std::string(RECORDER_DIR) + "/tcpdump";
    zqlab::write_file(path, RECORDER);
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    const char *old = getenv("PATH");
    ASSERT_EQ(setenv("PATH", (std::string(RECORDER_DIR) + ":" + (old ? old : "/bin")).c_str(), 1), 0);
}

std::vector<std::string> recorded_argv() {
    for (int i = 0; i < 500 && !zqlab::file_exists(RECORDED_ARGV); ++i) usleep(10000);
    const std::string text = zqlab::read_file(RECORDED_ARGV);
    std::vector<std::string> argv;
    for (size_t at = 0, end; (end = text.find('\0', at)) != std::string::npos; at = end + 1)
        argv.push_back(text.substr(at, end - at));
    return argv;
}

// The expression a filter field stands for: its C string, without single
// quotes that wrap it whole (one at each end, none between).
std::string expression_of(const tcpdump_req &req) {
    const std::string text = text_of(req.filter);
    if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'' &&
        text.find('\'', 1) == text.size() - 1)
        return text.substr(1, text.size() - 2);
    return text;
}

// A filter is not refused for its characters: it goes to tcpdump as its
// expression, one quoted word. A payload is refused when no expression can
// be it (a control character, a leading '-') or when the command line
// cannot hold it; every other one is kept as data: tcpdump gets it as one
// argument, byte for byte, and nothing else runs.
TEST_F(Injection, TcpdumpRequestFilter) {
    put_recorder_first_in_path();
    run_field({"tcpdump_req.filter", {"invalid capture filter", "tcpdump command is too long"}, false, true},
              [](const payload &p) {
                  std::remove(RECORDED_ARGV);
                  const tcpdump_req req = request("lo", p.text);
                  observation seen;
                  int rc = -1;
                  seen.log = log_of([&] { rc = zq_get_tcpdump_file(req); });
                  if (rc == 0) {
                      std::vector<std::string> expected = {"-v", "-i", "lo"};
                      if (!expression_of(req).empty()) expected.push_back(expression_of(req));
                      expected.insert(expected.end(), {"-c", "10", "-w", ZQ_CAPTURE_PCAP});
                      EXPECT_EQ(recorded_argv(), expected) << p.family;
                      seen.kept = true;
                  }
                  stop_any_capture();
                  return seen;
              });
}

// The capture block names its interface by index; the diagnosis manager
// names the interface.
TEST_F(Injection, CaptureInterfaceFromTheManager) {
    run_field({"diagM wan_info nas_interface (capture)", {INTERFACE_REFUSALS, NUL_REFUSAL}, true, false},
              [](const payload &p) {
                  zqlab::put("wan.2.nas_interface", p.text);
                  memset(&g_cap_exec, 0, sizeof(g_cap_exec));
                  g_cap_exec.kind = 1;
                  g_cap_exec.action = 1;
                  observation seen;
                  seen.log = log_of([] {
                      if (capture_set() == 0) { // a NUL's prefix is an interface
                          g_cap_exec.action = 0;
                          capture_set();
                      }
                  });
                  EXPECT_EQ(is_diag_permit_holding(), 0);
                  return seen;
              });
}

TEST_F(Injection, ProcessName) {
    run_field({"zq_get_pid name", {"invalid process name"}, true, true}, [](const payload &p) {
        observation seen;
        seen.log = log_of([&] { EXPECT_EQ(zq_get_pid(std::string(p.text.c_str()).c_str()), 0u); });
        return seen;
    });
}

TEST_F(Injection, PresetDnsSourceOfACallersRecord) {
    run_field({"v4_ping_preset_dns record v4_ip", {"is no address or interface"}, true, true},
              [](const payload &p) {
                  zqSD_wan_diag wan{};
                  fill(wan.v4_ip, p.text);
                  observation seen;
                  // Refused as a source, the servers are still pinged.
                  seen.log = log_of([&] { v4_ping_preset_dns(reinterpret_cast<char *>(&wan)); });
                  return seen;
              });
}

TEST_F(Injection, StepMethodName) {
    run_field({"zq_intact_diag_run step.method", {"can't find the method"}, true, false},
              [](const payload &p) {
                  zq_diag_step s{};
                  fill(s.method, p.text);
                  s.action = ACTION_DIAG;
                  observation seen;
                  seen.log = log_of([&] { zq_intact_diag_run(&s); });
                  EXPECT_NE(std::string(zq_diag_msg).find("processing fail"), std::string::npos);
                  return seen;
              });
}

// ---- The diagnosis manager's answers ------------------------------------------

// WAN 0's status block as the struct getter reads it, with the payload in
// its `key`.
zqSD_wan_diag wan0_block(const char *key, const payload &p, std::string &log) {
    zqlab::put(std::string("wan.0.") + key, p.text);
    zqSD_wan_diag wan{};
    log = log_of([&] {
        const uint32_t index = 0;
        zq_get_sys_diag("wan_status", ACTION_STRUCT, zq_args(&index, sizeof(index), &wan, WAN_BLOCK_SIZE));
    });
    return wan;
}

// WAN 0's record after a wan_status step with the payload in its `key`.
// When the lab's second WAN is counted in (`wans` 2), it must be judged as
// before, whatever WAN 0 reported.
zqSD_wan_diag wan0_judged(const char *key, const payload &p, std::string &log, size_t wans) {
    zqlab::put("wan.num", std::to_string(wans));
    zqlab::put(std::string("wan.0.") + key, p.text);
    clear_diag_chain();
    log = log_of([] { step("wan_status"); });
    const std::vector<zqSD_wan_diag> stored = records<zqSD_wan_diag>();
    EXPECT_EQ(stored.size(), wans);
    if (stored.size() != wans) return {};
    if (wans == 2) {
        EXPECT_EQ(stored[1].v4_conn_state, WAN_CONNECT_NORMAL) << "WAN 1 changed with WAN 0's " << key;
    }
    return stored[0];
}

// The lab's second WAN (lab/scenarios/injection) shows that the others are
// judged as before while WAN 0 gets the payloads.
class ManagerAnswers : public Injection {};

// An address that is refused leaves the WAN judged by its type: a DHCP WAN
// without its address. The lab's second WAN is counted in (and pinged) in
// the first row only; the IPv6 rows judge a WAN that carries IPv6 alone.
void address_row(const char *label, const char *key, bool v6, size_t wans) {
    run_field(
        {label, {"is no IPv4 address", "is no IPv6 address", "is longer than", NUL_REFUSAL}, true, false},
        [&](const payload &p) {
            observation seen;
            const zqSD_wan_diag wan = wan0_judged(key, p, seen.log, wans);
            const bool refused = seen.log.find("address: taken as empty") != std::string::npos ||
                                 seen.log.find("is longer than") != std::string::npos;
            if (refused) {
                EXPECT_EQ(v6 ? wan.v6_conn_state : wan.v4_conn_state, WAN_DHCP_SERVICE_ERROR);
            }
            return seen;
        });
}

TEST_F(ManagerAnswers, WanIpv4Address) { address_row("diagM wan_info v4_ip", "v4_ip", false, 2); }
TEST_F(ManagerAnswers, WanIpv4Gateway) { address_row("diagM wan_info v4_gateway", "v4_gateway", false, 1); }
TEST_F(ManagerAnswers, WanIpv6Address) {
    zqlab::put("wan.0.protocol", "IPv6");
    zqlab::put("wan.0.v6_gateway", "2001:db8:1::1");
    address_row("diagM wan_info v6_ip", "v6_ip", true, 1);
}
TEST_F(ManagerAnswers, WanIpv6Gateway) {
    zqlab::put("wan.0.protocol", "IPv6");
    zqlab::put("wan.0.v6_ip", "2001:db8:1::10");
    address_row("diagM wan_info v6_gateway", "v6_gateway", true, 1);
}

// The interface the protocol methods narrow a decoded capture to.
TEST_F(ManagerAnswers, WanInterfaceForTheDecodedCapture) {
    zqlab::write_file(ZQ_CAPTURE_PARSE,
                      "nas0_0 Out ifindex 3 IP 0.0.0.0.68 > 255.255.255.255.67: BOOTP/DHCP\n");
    run_field({"diagM wan_info nas_interface (capture filters)",
               {"invalid interface name", "is longer than", NUL_REFUSAL},
               true,
               false},
              [](const payload &p) {
                  zqlab::put("wan.0.nas_interface", p.text);
                  observation seen;
                  seen.log = log_of([] {
                      const uint32_t index = 0;
                      zqSD_wan_diag wan{};
                      zq_get_sys_diag("wan_status", ACTION_STRUCT, zq_args(&index, 4, &wan, WAN_BLOCK_SIZE));
                      char interface[sizeof(wan.nas_interface) + 1] = {};
                      zq::copy(interface, wan.nas_interface);
                      dhcp_filter_special(interface);
                      pppoe_filter_special(interface);
                  });
                  return seen;
              });
}

// Texts that only name or classify a WAN: kept as reported, cut to their
// fields. The name is also followed into the findings of a wan_status step;
// the others only choose later steps, from the record.
void text_row(const char *label, const char *key, size_t size, size_t offset, bool judged) {
    run_field({label, {NUL_REFUSAL}, false, false}, [&](const payload &p) {
        observation seen;
        const zqSD_wan_diag wan = judged ? wan0_judged(key, p, seen.log, 1) : wan0_block(key, p, seen.log);
        const char *field = reinterpret_cast<const char *>(&wan) + offset;
        const std::string kept = as_read(p.text, size);
        seen.kept = std::string(field, strnlen(field, size)) == kept &&
                    (!judged || std::string(zq_diag_msg).find(kept + "[v4] ") != std::string::npos);
        return seen;
    });
}

#define ZQ_TEXT_ROW(name, key, judged)                                                                       \
    TEST_F(ManagerAnswers, name) {                                                                           \
        text_row("diagM wan_info " #key, #key, sizeof(zqSD_wan_diag::key), offsetof(zqSD_wan_diag, key),     \
                 judged);                                                                                    \
    }
// The name's WAN has no address: judged by its type, without a ping.
TEST_F(ManagerAnswers, WanName) {
    zqlab::put("wan.0.v4_ip", "");
    text_row("diagM wan_info wan_name", "wan_name", sizeof(zqSD_wan_diag::wan_name),
             offsetof(zqSD_wan_diag, wan_name), true);
}
ZQ_TEXT_ROW(WanType, type, false)
ZQ_TEXT_ROW(WanProtocol, protocol, false)
ZQ_TEXT_ROW(WanServiceType, service_type, false)
#undef ZQ_TEXT_ROW

TEST_F(ManagerAnswers, WanCount) {
    // Bridged WANs are not pinged: what is counted is what matters here.
    zqlab::put("wan.0.type", "bridge");
    zqlab::put("wan.1.type", "bridge");
    run_field({"diagM wan_info wan_num", {NUMBER_REFUSAL, NUL_REFUSAL}, true, false}, [](const payload &p) {
        zqlab::put("wan.num", p.text);
        clear_diag_chain();
        observation seen;
        seen.log = log_of([] { step("wan_status"); });
        // The leading number counts, as atoi reads it (at most 32 WANs, of
        // which the chain keeps the first eight that are not bridged).
        const int count = atoi(as_read(p.text, 4096).c_str());
        const int stored = count > 10 ? 8 : count - 2;
        EXPECT_EQ(records<zqSD_wan_diag>().size(), static_cast<size_t>(stored < 0 ? 0 : stored));
        return seen;
    });
}

TEST_F(ManagerAnswers, PortCount) {
    run_field({"diagM port_info port_num", {NUMBER_REFUSAL, NUL_REFUSAL}, true, false}, [](const payload &p) {
        zqlab::put("port.num", p.text);
        clear_diag_chain();
        observation seen;
        seen.log = log_of([] { step("port_status"); });
        EXPECT_GE(records<zqSD_port_diag>().size(), 1u);
        return seen;
    });
}

TEST_F(ManagerAnswers, PortStatus) {
    zqlab::put("port.num", "1");
    run_field({"diagM port_info status", {NUL_REFUSAL}, false, false}, [](const payload &p) {
        zqlab::put("port.0.status", p.text);
        clear_diag_chain();
        observation seen;
        seen.log = log_of([] { step("port_status"); });
        const std::vector<zqSD_port_diag> ports = records<zqSD_port_diag>();
        seen.kept = ports.size() == 1 && text_of(ports[0].status) == as_read(p.text, sizeof(ports[0].status));
        return seen;
    });
}

// The PON answers end with a line end, which the texts keep.
void pon_row(const char *label, const char *key, bool (*kept)(const zqSD_pon_diag &, const std::string &)) {
    run_field({label, {NUL_REFUSAL}, false, false}, [&](const payload &p) {
        zqlab::put(key, p.text);
        clear_diag_chain();
        observation seen;
        seen.log = log_of([] { step("pon_status"); });
        const std::vector<zqSD_pon_diag> pon = records<zqSD_pon_diag>();
        seen.kept = pon.size() == 1 && kept(pon[0], p.text + "\n");
        return seen;
    });
}

TEST_F(ManagerAnswers, PonState) {
    pon_row("diagM pon_info pon_state", "pon.state", [](const zqSD_pon_diag &pon, const std::string &answer) {
        return text_of(pon.pon_state) == as_read(answer, sizeof(pon.pon_state));
    });
}

TEST_F(ManagerAnswers, PonMode) {
    pon_row("diagM pon_info pon_mode", "pon.mode", [](const zqSD_pon_diag &pon, const std::string &answer) {
        return text_of(pon.pon_mode) == as_read(answer, sizeof(pon.pon_mode));
    });
}

TEST_F(ManagerAnswers, PonRxPower) {
    pon_row("diagM pon_info pon_rx_power", "pon.rx_power",
            [](const zqSD_pon_diag &pon, const std::string &answer) {
                return pon.rx_power == static_cast<float>(strtod(as_read(answer, 4096).c_str(), nullptr));
            });
}

TEST_F(ManagerAnswers, RouteAnswer) {
    run_field({"diagM wan_route answer", {NUMBER_REFUSAL, NUL_REFUSAL}, true, false}, [](const payload &p) {
        zqlab::put("diagm.wan_route", p.text);
        upload_params params{};
        zq::copy(params.host, "203.0.113.21");
        params.wan_index = 1;
        observation seen;
        seen.log = log_of([&] { add_upload_route(&params); });
        return seen;
    });
}

TEST_F(ManagerAnswers, YesNoSettings) {
    run_field({"diagM diag_state, tr069_enable", {NUL_REFUSAL}, false, false}, [](const payload &p) {
        zqlab::put("diagm.diag_state", p.text);
        zqlab::put("diagm.tr069_enable", p.text);
        observation seen;
        seen.log = log_of([&] {
            // Only a yes or a no is read from them.
            EXPECT_EQ(is_self_diagnose_enable(), p.text.find("enable") != std::string::npos ? 1 : 0);
            EXPECT_EQ(is_tr069_enable(), as_read(p.text + "\n", 4096).find('1') != std::string::npos ? 1 : 0);
        });
        seen.kept = true;
        return seen;
    });
}

// ---- The gateway's files ------------------------------------------------------------

TEST_F(Injection, LanDhcpServerConfiguration) {
    run_field({"/var/udhcpd/udhcpd.conf", {}, false, false}, [](const payload &p) {
        std::string conf;
        for (const char *keyword :
             {"interface ", "server ", "start ", "end ", "opt subnet ", "opt router ", "opt dns "})
            conf += keyword + p.text + "\n";
        zqlab::write_file("/var/udhcpd/udhcpd.conf", conf);
        zqSD_dhcp_diag block{};
        observation seen;
        seen.log =
            log_of([&] { zq_get_sys_diag("dhcp_config", ACTION_STRUCT, zq_args(nullptr, 0, &block, 130)); });
        // Each value is a word of the payload, cut to its field.
        seen.kept = block.server_running == 1;
        for (const char(*field)[16] : {&block.interface, &block.ip_addr, &block.pool_addr_start,
                                       &block.pool_addr_end, &block.subnet, &block.gateway, &block.dns})
            seen.kept = seen.kept && p.text.find(text_of(*field)) != std::string::npos;
        return seen;
    });
}

TEST_F(Injection, ForwarderConfiguration) {
    run_field({"/var/dnsmasq.conf", {}, false, false}, [](const payload &p) {
        zqlab::write_file("/var/dnsmasq.conf", "server=1" + p.text + "\nserver=198.51.100.53@nas0_0\n");
        zqSD_sys_diag block{};
        observation seen;
        seen.log = log_of([&] { read_dns_servers(block); });
        seen.kept = zq::terminated(block.dnsmasq);
        return seen;
    });
}

TEST_F(Injection, VersionAndCustomerName) {
    run_field({"/etc/version, /etc/custname", {}, false, false}, [](const payload &p) {
        zqlab::write_file("/etc/version", p.text + "\n");
        zqlab::write_file("/etc/custname", p.text + "\n");
        zqSD_sys_diag block{};
        char customer[20] = {};
        observation seen;
        seen.log = log_of([&] {
            read_software_version(block);
            zq_get_customver(customer);
        });
        seen.kept = zq::terminated(block.software_version) && (p.text + "\n").find(text_of(customer)) == 0;
        return seen;
    });
}

TEST_F(Injection, CaptureAllowanceFile) {
    run_field({"/tmp/max_size_of_tcpdump_file", {NUMBER_REFUSAL}, true, false}, [](const payload &p) {
        zqlab::write_file(ZQ_CAPTURE_ALLOWANCE, p.text);
        observation seen;
        seen.log = log_of([] { EXPECT_LE(get_max_size_of_tcpdump_file(), 3u); });
        return seen;
    });
}

TEST_F(Injection, ClockStatusFile) {
    run_field({"/tmp/timeStatus", {NUMBER_REFUSAL}, true, false}, [](const payload &p) {
        zqlab::write_file("/tmp/timeStatus", p.text);
        observation seen;
        seen.log = log_of([] { EXPECT_EQ(is_time_synced(), 0); });
        return seen;
    });
}

TEST_F(Injection, ManagerPidFile) {
    const std::string pid_file = zqlab::read_file("/var/run/diagM.pid");
    const int signals = zqlab::sigusr2_count();
    run_field({"/var/run/diagM.pid", {NUMBER_REFUSAL, "is no running diagnosis manager"}, true, false},
              [](const payload &p) {
                  zqlab::write_file("/var/run/diagM.pid", p.text);
                  observation seen;
                  seen.log = log_of([] {
                      if (get_diag_permit() == 0) release_diag_permit();
                      notify_diag_manager();
                  });
                  return seen;
              });
    zqlab::write_file("/var/run/diagM.pid", pid_file);
    EXPECT_EQ(zqlab::sigusr2_count(), signals) << "the manager was signalled through a pid it does not have";
}

// ---- Decoded captures -------------------------------------------------------------------

// Text that tcpdump printed about packets: the Service-Name of a PPPoE
// discovery, the Hostname of a DHCP request. Both are only read.
TEST_F(Injection, PppoeServiceNameInTheDecodedCapture) {
    run_field({"decoded capture: PPPoE Service-Name", {}, false, false}, [](const payload &p) {
        std::string text;
        for (int i = 0; i < 3; ++i)
            text += "nas0_1 Out PPPoE PADI [Service-Name \"" + p.text + "\"] [Host-Uniq 0x00000004]\n";
        zqlab::write_file(ZQ_CAPTURE_PARSE, text);
        observation seen;
        uint32_t verdict = 0;
        seen.log = log_of([&] {
            zq_diag_msg_reset();
            verdict = zq_check_pppoe_error();
        });
        seen.kept = verdict == 5 && std::string(zq_diag_msg).find("[warn   ]\tNo servers respond!\n") == 0;
        return seen;
    });
}

TEST_F(Injection, DhcpHostnameInTheDecodedCapture) {
    run_field({"decoded capture: DHCP Hostname", {}, false, false}, [](const payload &p) {
        const std::string packet = "nas0_0 Out IP 0.0.0.0.68 > 255.255.255.255.67: BOOTP/DHCP\n"
                                   "\t    DHCP-Message (53), length 1: Discover\n"
                                   "\t    Hostname (12), length 9: \"" +
                                   p.text + "\"\n";
        zqlab::write_file(ZQ_CAPTURE_PARSE, packet +
                                                "nas0_0 In IP 100.64.0.1.67 > 100.64.0.10.68: BOOTP/DHCP\n"
                                                "\t    DHCP-Message (53), length 1: Offer\n");
        observation seen;
        seen.log = log_of([&] { seen.kept = dhcp_packet_flags() == 3; });
        return seen;
    });
}

// The same texts crafted by the lab's peers (lab/scenarios/peer-shell-text):
// the PPPoE client asks for services whose names are shell text, the DHCP
// client names itself with shell text; a real capture of a WAN restart
// records them, and the two protocol methods read it.
TEST_F(Injection, CaptureTextFromTheLabsPeers) {
    zqlab::scenario("peer-shell-text");
    injection::lay_canaries();
    std::string log = log_of([] {
        step("wan_status");
        step("dhcp_status");
    });
    const std::string dhcp = zq_diag_msg;
    log += log_of([] { step("pppoe_status"); });
    const std::string pppoe = zq_diag_msg;
    const bool touched = injection::canary_touched();
    EXPECT_FALSE(touched);
    // The texts did cross the link, and came back as data.
    const std::string decoded = zqlab::run("tcpdump -v -n -r /tmp/capture_file/capture.pcap 2>/dev/null");
    EXPECT_NE(decoded.find("Hostname (12), length 32: \"h;touch${IFS}/tmp/zq-canary-made\""),
              std::string::npos)
        << decoded.substr(0, 3000);
    EXPECT_NE(dhcp.find("\tDhcp server responded"), std::string::npos) << dhcp;
    const char *servers[] = {"[normal ]Requested server1 ($(touch${IFS}/tmp/zq-canary-made)): \n",
                             "[normal ]Requested server2 (`touch${IFS}/tmp/zq-canary-made`): \n",
                             "[normal ]Requested server3 (x;rm${IFS}-f${IFS}/tmp/zq-canary-k): \n"};
    for (const char *server : servers) EXPECT_NE(pppoe.find(server), std::string::npos) << pppoe;
    injection::report("decoded capture from the lab's peers", 4, touched ? 1 : 0, 0, touched ? 0 : 4);
}

} // namespace
