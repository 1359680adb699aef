// Every payload of the injection table through every field of outside text the library uses (the manager's
// answers: injection_manager_test.cpp), as the method or entry point reading it does.
#include <sys/stat.h>

#include "injection.hpp"

namespace {

using namespace injection;
using capture_support::request;

// The table of payloads, as scripts/injection shows it.
TEST(Payloads, EveryFamilyIsThere) {
    std::string list;
    for (size_t i = 0; i < payloads().size(); ++i)
        if (i == 0 || payloads()[i - 1].family != payloads()[i].family) list += payloads()[i].family + " ";
    EXPECT_GE(payloads().size(), 40u);
    printf("injection-table: %zu payloads in families %s\n", payloads().size(), list.c_str());
}

// Refused, the capture's archive stays on the gateway, stamped. A path that passes the URL's rule is the
// caller's choice of server directory: kept.
TEST_F(Injection, BlockUrls) {
    run_field({"g_cap_exec.url", {URL_REFUSALS}, true}, [](const payload &p, bool &) {
        zqlab::write_file(ZQ_CAPTURE_TAR, "the capture\n");
        g_cap_exec = {};
        fill(g_cap_exec.url, p.text);
        g_cap_exec.action = 2;
        EXPECT_EQ(capture_set(), 0);
        for (int i = 0; i < 3000 && zq::worker_busy(g_cap_exec); ++i) usleep(10000);
        EXPECT_EQ(zq::get_state(g_cap_exec), EXEC_UPLOAD_FAIL);
        EXPECT_TRUE(zqlab::file_exists("/tmp/capture_file/11161621cap.tar"));
    });
    run_field({"g_cap_exec.url (rotate mode)", {URL_REFUSALS}, true}, [](const payload &p, bool &) {
        g_cap_exec = {};
        fill(g_cap_exec.url, p.text);
        g_cap_exec.mode = 1;
        g_cap_exec.action = 1;
        EXPECT_EQ(capture_set(), -1);
        EXPECT_TRUE(zqlab::pids("tcpdump").empty());
    });
    run_field({"g_diag_exec.url (after the server)", {URL_REFUSALS}, false, true},
              [](const payload &p, bool &kept) {
                  zqlab::write_file("/tmp/diag_file/diag_log.tar", "the package\n");
                  g_diag_exec = {};
                  fill(g_diag_exec.url, "ftp://diag:diagpass@203.0.113.21/" + p.text);
                  upload_params params{};
                  diagnose_upload_setting(&params);
                  zq_file_upload(params);
                  kept = true;
              });
}

// The capture block's new archive is what goes out, whatever the old name held.
TEST_F(Injection, FileNamesOfTheBlocks) {
    run_field({"g_diag_exec.file_name", {NAME_REFUSALS}, true, true}, [](const payload &p, bool &) {
        std::remove("/tmp/diag_file/diag_log.tar");
        fill(g_diag_exec.file_name, p.text);
        upload_params params{};
        diagnose_upload_setting(&params);
    });
    run_field({"g_cap_exec.file_name", {NAME_REFUSALS}, true, true}, [](const payload &p, bool &) {
        zqlab::write_file(ZQ_CAPTURE_TAR, "the capture\n");
        fill(g_cap_exec.file_name, p.text);
        upload_params params{};
        capture_upload_setting(&params);
        EXPECT_STREQ(params.local_file, "/tmp/capture_file/11161621cap.tar");
        EXPECT_TRUE(zqlab::file_exists(params.local_file));
    });
}

// A filter is refused only when no expression can be it (a control character, a leading '-') or the line
// cannot hold it; any other reaches tcpdump as one argument, byte for byte (without single quotes that wrap
// it whole). Here tcpdump is a stand-in first in PATH that waits to be stopped.
TEST_F(Injection, TcpdumpRequestFilter) {
    zqlab::write_file("/tmp/zq-tcpdump/tcpdump",
                      "#!/bin/sh\ntrap 'kill $! 2>/dev/null; exit 0' TERM\nsleep 60 &\nwait\n");
    ASSERT_EQ(chmod("/tmp/zq-tcpdump/tcpdump", 0755), 0);
    ASSERT_EQ(setenv("PATH", ("/tmp/zq-tcpdump:" + std::string(getenv("PATH"))).c_str(), 1), 0);
    run_field({"tcpdump_req.filter", {"invalid capture filter", "tcpdump command is too long"}, false, true},
              [](const payload &p, bool &kept) {
                  const tcpdump_req req = request(0, 10, "lo", p.text);
                  kept = zq_get_tcpdump_file(req) == 0;
                  const std::vector<int> pids = zqlab::pids("tcpdump");
                  ASSERT_EQ(pids.size(), kept ? 1u : 0u);
                  std::string expression = text_of(req.filter);
                  const size_t n = expression.size();
                  if (n >= 2 && expression[0] == '\'' && expression.find('\'', 1) == n - 1)
                      expression = expression.substr(1, n - 2);
                  if (kept) {
                      std::vector<std::string> expected =
                          capture_support::expected_argv(0, 10, "lo", expression);
                      expected.insert(expected.begin(), {"/bin/sh", "/tmp/zq-tcpdump/tcpdump"});
                      const std::string cmdline =
                          zqlab::read_file("/proc/" + std::to_string(pids[0]) + "/cmdline");
                      EXPECT_EQ(capture_support::nul_split(cmdline), expected) << p.family;
                  }
                  stop_any_capture();
              });
}

// A request names its interface; the capture block names it by index, and the diagnosis manager names the
// interface.
TEST_F(Injection, CaptureInterfaces) {
    run_field({"tcpdump_req.interface", {INTERFACE_REFUSALS}, true, true}, [](const payload &p, bool &) {
        zq_get_tcpdump_file(request(0, 10, p.text));
        stop_any_capture();
    });
    run_field({"diagM wan_info nas_interface (capture)", {INTERFACE_REFUSALS, NUL_REFUSAL}, true},
              [](const payload &p, bool &) {
                  zqlab::put("wan.2.nas_interface", p.text);
                  g_cap_exec = {};
                  g_cap_exec.kind = 1;
                  g_cap_exec.action = 1;
                  if (capture_set() == 0) { // a NUL's prefix is an interface
                      g_cap_exec.action = 0;
                      capture_set();
                  }
              });
}

// Names a caller passes: a process's, a record's source address (refused, the servers are still pinged) and a
// step's method.
TEST_F(Injection, NamesFromTheCaller) {
    run_field({"zq_get_pid name", {"invalid process name"}, true, true},
              [](const payload &p, bool &) { EXPECT_EQ(zq_get_pid(p.text.c_str()), 0u); });
    run_field({"v4_ping_preset_dns record v4_ip", {"is no address or interface"}, true, true},
              [](const payload &p, bool &) {
                  zqSD_wan_diag wan{};
                  fill(wan.v4_ip, p.text);
                  v4_ping_preset_dns(reinterpret_cast<char *>(&wan));
              });
    run_field({"zq_intact_diag_run step.method", {"can't find the method"}, true},
              [](const payload &p, bool &) {
                  zq_diag_step s{};
                  fill(s.method, p.text);
                  s.action = ACTION_DIAG;
                  zq_intact_diag_run(&s);
                  EXPECT_NE(std::string(zq_diag_msg).find("processing fail"), std::string::npos);
              });
}

// Configuration files, only ever read: each value kept is a word of the payload, cut to its field.
TEST_F(Injection, ConfigurationFiles) {
    run_field({"/var/udhcpd/udhcpd.conf"}, [](const payload &p, bool &kept) {
        std::string conf;
        for (const char *keyword :
             {"interface ", "server ", "start ", "end ", "opt subnet ", "opt router ", "opt dns "})
            conf += keyword + p.text + "\n";
        zqlab::write_file("/var/udhcpd/udhcpd.conf", conf);
        zqSD_dhcp_diag block{};
        zq_get_sys_diag("dhcp_config", ACTION_STRUCT, zq_args(nullptr, 0, &block, 130));
        kept = block.server_running == 1;
        for (const char(*field)[16] : {&block.interface, &block.ip_addr, &block.pool_addr_start,
                                       &block.pool_addr_end, &block.subnet, &block.gateway, &block.dns})
            kept = kept && p.text.find(text_of(*field)) != std::string::npos;
    });
    run_field({"/var/dnsmasq.conf"}, [](const payload &p, bool &kept) {
        zqlab::write_file("/var/dnsmasq.conf", "server=1" + p.text + "\nserver=198.51.100.53@nas0_0\n");
        zqSD_sys_diag block{};
        read_dns_servers(block);
        kept = zq::terminated(block.dnsmasq);
    });
    run_field({"/etc/version, /etc/custname"}, [](const payload &p, bool &kept) {
        zqlab::write_file("/etc/version", p.text + "\n");
        zqlab::write_file("/etc/custname", p.text + "\n");
        zqSD_sys_diag block{};
        char customer[20] = {};
        read_software_version(block);
        zq_get_customver(customer);
        kept = zq::terminated(block.software_version) && (p.text + "\n").find(text_of(customer)) == 0;
    });
}

// Files that hold a number: the capture allowance and the clock's state.
TEST_F(Injection, NumberFiles) {
    run_field({ZQ_CAPTURE_ALLOWANCE, {NUMBER_REFUSAL}, true}, [](const payload &p, bool &) {
        zqlab::write_file(ZQ_CAPTURE_ALLOWANCE, p.text);
        EXPECT_LE(get_max_size_of_tcpdump_file(), 3u);
    });
    run_field({"/tmp/timeStatus", {NUMBER_REFUSAL}, true}, [](const payload &p, bool &) {
        zqlab::write_file("/tmp/timeStatus", p.text);
        EXPECT_EQ(is_time_synced(), 0);
    });
}

TEST_F(Injection, ManagerPidFile) {
    const std::string pid_file = zqlab::read_file("/var/run/diagM.pid");
    const int signals = zqlab::sigusr2_count();
    run_field({"/var/run/diagM.pid", {NUMBER_REFUSAL, "is no running diagnosis manager"}, true},
              [](const payload &p, bool &) {
                  zqlab::write_file("/var/run/diagM.pid", p.text);
                  if (get_diag_permit() == 0) release_diag_permit();
                  notify_diag_manager();
              });
    zqlab::write_file("/var/run/diagM.pid", pid_file);
    EXPECT_EQ(zqlab::sigusr2_count(), signals) << "the manager was signalled through a pid it does not have";
}

// Text tcpdump printed about packets, only ever read: a PPPoE discovery's Service-Name, a DHCP request's
// Hostname.
TEST_F(Injection, TextsOfTheDecodedCapture) {
    run_field({"decoded capture: PPPoE Service-Name"}, [](const payload &p, bool &kept) {
        const std::string padi =
            "nas0_1 Out PPPoE PADI [Service-Name \"" + p.text + "\"] [Host-Uniq 0x00000004]\n";
        zqlab::write_file(ZQ_CAPTURE_PARSE, padi + padi + padi);
        zq_diag_msg_reset();
        kept = zq_check_pppoe_error() == 5 &&
               std::string(zq_diag_msg).find("[warn   ]\tNo servers respond!\n") == 0;
    });
    run_field({"decoded capture: DHCP Hostname"}, [](const payload &p, bool &kept) {
        const std::string discover = "nas0_0 Out IP 0.0.0.0.68 > 255.255.255.255.67: BOOTP/DHCP\n"
                                     "\t    DHCP-Message (53), length 1: Discover\n"
                                     "\t    Hostname (12), length 9: \"";
        const std::string offer = "\"\nnas0_0 In IP 100.64.0.1.67 > 100.64.0.10.68: BOOTP/DHCP\n"
                                  "\t    DHCP-Message (53), length 1: Offer\n";
        zqlab::write_file(ZQ_CAPTURE_PARSE, discover + p.text + offer);
        kept = dhcp_packet_flags() == 3;
    });
}

// The same texts crafted by the lab's peers (lab/scenarios/peer-shell-text): PPPoE services and a DHCP
// hostname that are shell text, recorded by a real capture of a WAN restart and read by the two protocol
// methods.
TEST_F(Injection, CaptureTextFromTheLabsPeers) {
    zqlab::scenario("peer-shell-text");
    lay_canaries();
    std::string dhcp, pppoe;
    capture_support::log_of([&] {
        step("wan_status");
        step("dhcp_status");
        dhcp = zq_diag_msg;
        step("pppoe_status");
        pppoe = zq_diag_msg;
    });
    const bool touched = canary_touched();
    EXPECT_FALSE(touched);
    // The texts did cross the link, and came back as data.
    const std::string decoded = zqlab::run("tcpdump -v -n -r /tmp/capture_file/capture.pcap 2>/dev/null");
    EXPECT_NE(decoded.find("Hostname (12), length 32: \"h;touch${IFS}/tmp/zq-canary-made\""),
              std::string::npos)
        << decoded.substr(0, 3000);
    EXPECT_NE(dhcp.find("\tDhcp server responded"), std::string::npos) << dhcp;
    for (const char *server : {"[normal ]Requested server1 ($(touch${IFS}/tmp/zq-canary-made)): \n",
                               "[normal ]Requested server2 (`touch${IFS}/tmp/zq-canary-made`): \n",
                               "[normal ]Requested server3 (x;rm${IFS}-f${IFS}/tmp/zq-canary-k): \n"})
        EXPECT_NE(pppoe.find(server), std::string::npos) << pppoe;
    report("decoded capture from the lab's peers", 4, touched, 0, !touched * 4);
}

} // namespace
