// The one reading of a port target, shared by the window, the command line, the simulator and
// the record's filters.
#include "modbus/Porttarget.h"
#include "features/History.h"

#include <gtest/gtest.h>

TEST(PortTarget, PortTargetsNameAPortAndASlaveAddress) {
    const auto com = ParsePortTarget("com3@12");
    ASSERT_TRUE(com);
    EXPECT_EQ(com->port, 3);
    EXPECT_EQ(com->name, "COM3");
    EXPECT_EQ(com->address, 12);
    const auto path = ParsePortTarget("/dev/ttyUSB0@247");
    ASSERT_TRUE(path);
    EXPECT_EQ(path->name, "/dev/ttyUSB0");
    EXPECT_EQ(path->address, 247);
    EXPECT_EQ(ParsePortTarget("COM4")->address, 1);

    std::string error;
    for (const char* bad :
         {"COM3@0", "COM3@248", "COM3@", "COM3@1x", "COM3@-1", "COM0", "ttyS0", "COM3x@2"}) {
        EXPECT_FALSE(ParsePortTarget(bad, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    ParsePortTarget("COM3@0", &error);
    EXPECT_EQ(error, "Not a slave address: 0 (use 1 to 247)");
}

TEST(PortTarget, AcceptedFormsGiveKindPortNameAndAddress) {
    struct TCase {
        const char* text;
        TPortKind kind;
        int32_t port;
        const char* name;
        int32_t address;
        bool addressGiven;
    };
    const TCase cases[] = {
        {"COM3", TPortKind::ComPort, 3, "COM3", 1, false},
        {"com3@12", TPortKind::ComPort, 3, "COM3", 12, true},
        {"Com0012@1", TPortKind::ComPort, 12, "COM12", 1, true},
        {"COM9999", TPortKind::ComPort, 9999, "COM9999", 1, false},
        {"/dev/ttyUSB0", TPortKind::Path, 1, "/dev/ttyUSB0", 1, false},
        {"/dev/ttyUSB0@247", TPortKind::Path, 1, "/dev/ttyUSB0", 247, true},
        // Only the last '@' starts the address.
        {"/dev/serial/by-id/a@b@7", TPortKind::Path, 1, "/dev/serial/by-id/a@b", 7, true},
    };
    for (const TCase& c : cases) {
        std::string error;
        const auto target = ParsePortTarget(c.text, &error);
        ASSERT_TRUE(target) << c.text << ": " << error;
        EXPECT_EQ(target->kind, c.kind) << c.text;
        EXPECT_EQ(target->port, c.port) << c.text;
        EXPECT_EQ(target->name, c.name) << c.text;
        EXPECT_EQ(target->address, c.address) << c.text;
        EXPECT_EQ(target->addressGiven, c.addressGiven) << c.text;
    }
}

TEST(PortTarget, RefusedFormsSayWhichPartIsWrong) {
    const std::pair<const char*, const char*> cases[] = {
        {"COM3@248", "Not a slave address: 248 (use 1 to 247)"},
        {"COM3@+7", "Not a slave address: +7 (use 1 to 247)"},
        {"COM3@ 7", "Not a slave address:  7 (use 1 to 247)"},
        // The address is judged before the port.
        {"ttyS0@0", "Not a slave address: 0 (use 1 to 247)"},
        {"COM12345", "Not a comm port: COM12345 (use COMn or a device path)"},
        {"COM", "Not a comm port: COM (use COMn or a device path)"},
        {"COM-1", "Not a comm port: COM-1 (use COMn or a device path)"},
        {"COM3x@2", "Not a comm port: COM3x (use COMn or a device path)"},
        {"dev/ttyUSB0", "Not a comm port: dev/ttyUSB0 (use COMn or a device path)"},
        {"@5", "Not a comm port:  (use COMn or a device path)"},
        {"", "Not a comm port:  (use COMn or a device path)"},
    };
    for (const auto& [text, message] : cases) {
        std::string error;
        EXPECT_FALSE(ParsePortTarget(text, &error)) << text;
        EXPECT_EQ(error, message) << text;
    }
}

TEST(PortTarget, TheRecordsPortFilterReadsTargetsAsTheCommandsDo) {
    THistoryEntry entry;
    entry.Port = "COM1";
    entry.Address = 7;
    EXPECT_TRUE(HistoryMatches(entry, {"com01@7", "", ""}));
    EXPECT_TRUE(HistoryMatches(entry, {"COM1", "", ""}));
    EXPECT_FALSE(HistoryMatches(entry, {"COM1@1", "", ""}));
    EXPECT_FALSE(HistoryMatches(entry, {"COM10", "", ""}));
    entry.Port = "/dev/ttyUSB0";
    EXPECT_TRUE(HistoryMatches(entry, {"/dev/ttyUSB0@7", "", ""}));
    EXPECT_FALSE(HistoryMatches(entry, {"/dev/ttyUSB0@8", "", ""}));
}

TEST(PortTarget, GatewayTargetsGiveHostPortAddressAndOneTextPerGateway) {
    // The gateway's text is made of the host and port read, so it checks them too.
    const std::tuple<const char*, const char*, int32_t> cases[] = {
        {"tcp://10.0.0.5", "tcp://10.0.0.5:502", 1},
        {"TCP://10.0.0.5:502@7", "tcp://10.0.0.5:502", 7},
        {"tcp://GW-2.Plant.local:1502@247", "tcp://gw-2.plant.local:1502", 247},
        {"tcp://[::1]@3", "tcp://[::1]:502", 3},
        {"Rtu+Tcp://[FE80::1]:4001", "rtu+tcp://[fe80::1]:4001", 1},
    };
    for (const auto& [text, gateway, address] : cases) {
        std::string error;
        const auto target = ParsePortTarget(text, &error);
        ASSERT_TRUE(target) << text << ": " << error;
        EXPECT_EQ(target->kind, gateway[0] == 't' ? TPortKind::ModbusTcp : TPortKind::RtuOverTcp) << text;
        EXPECT_EQ(GatewayText(*target), gateway) << text;
        EXPECT_EQ(target->name, gateway) << text;
        EXPECT_EQ(target->address, address) << text;
    }
    EXPECT_EQ(ParsePortTarget("tcp://[::1]")->host, "::1"); // as the socket takes it
}

TEST(PortTarget, RefusedGatewaysGiveTheRule) {
    const std::string host = " (use a name, an IPv4 address or an IPv6 address in brackets)";
    const std::pair<const char*, std::string> cases[] = {
        {"tcp://", "Not a host: " + host},
        {"tcp://::1", "Not a host: ::1" + host},
        {"tcp://10.0.0.256", "Not a host: 10.0.0.256" + host},
        {"tcp://gate_way", "Not a host: gate_way" + host},
        {"rtu+tcp://gw:65536", "Not a TCP port: 65536 (use 1 to 65535)"},
        {"rtu+tcp://gw@3", "No TCP port in rtu+tcp://gw (use rtu+tcp://HOST:PORT[@ADDR])"},
        {"tcp://gw@248", "Not a slave address: 248 (use 1 to 247)"},
    };
    for (const auto& [text, message] : cases) {
        std::string error;
        EXPECT_FALSE(ParsePortTarget(text, &error)) << text;
        EXPECT_EQ(error, message) << text;
    }
}
