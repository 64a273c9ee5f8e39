#include "modbus/Porttarget.h"

#include "modbus/Unitmap.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <algorithm>

namespace {

bool AllDigits(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= '0' && c <= '9'; });
}

// The longest comm port name taken: "COM" and four digits.
constexpr qsizetype MaxComNameLength = 7;

constexpr QLatin1String TcpScheme("tcp://");
constexpr QLatin1String RtuTcpScheme("rtu+tcp://");

bool ValidIpv4(const QStringList& parts) {
    return parts.size() == 4 && std::all_of(parts.begin(), parts.end(), [](const QString& part) {
               bool ok = !part.isEmpty() && part.size() <= 3 && AllDigits(part);
               return ok && part.toInt(&ok) <= 255;
           });
}

// A host name (letters, digits and '-' in dot-separated labels) or a dotted IPv4 address.
bool ValidHostName(const QString& host) {
    if (host.isEmpty() || host.size() > 253)
        return false;
    const QStringList labels = host.split(QLatin1Char('.'));
    if (std::all_of(labels.begin(), labels.end(), AllDigits))
        return ValidIpv4(labels);
    return std::all_of(labels.begin(), labels.end(), [](const QString& label) {
        const bool chars = std::all_of(label.begin(), label.end(), [](QChar c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        });
        return chars && !label.isEmpty() && label.size() <= 63 && !label.startsWith('-') &&
               !label.endsWith('-');
    });
}

// "HOST[:PORT]" after the scheme into the target's host and network port; the reason otherwise.
std::string ParseGateway(const QString& text, bool portRequired, TPortTarget* target) {
    const std::string badHost = " (use a name, an IPv4 address or an IPv6 address in brackets)";
    QString host = text;
    QString port;
    bool portGiven = false;
    if (text.startsWith('[')) {
        const qsizetype close = text.indexOf(']');
        host = text.mid(1, close - 1);
        const QString after = close < 0 ? QString() : text.mid(close + 1);
        if (close < 0 || QHostAddress(host).protocol() != QAbstractSocket::IPv6Protocol ||
            (!after.isEmpty() && !after.startsWith(':')))
            return "Not a host: " + text.toStdString() + badHost;
        portGiven = !after.isEmpty();
        port = after.mid(1);
    } else {
        if (text.count(':') > 1)
            return "Not a host: " + text.toStdString() + badHost;
        if (const qsizetype colon = text.indexOf(':'); colon >= 0) {
            host = text.left(colon);
            port = text.mid(colon + 1);
            portGiven = true;
        }
        if (!ValidHostName(host))
            return "Not a host: " + host.toStdString() + badHost;
    }
    if (!portGiven && portRequired)
        return "No TCP port in rtu+tcp://" + text.toStdString() + " (use rtu+tcp://HOST:PORT[@ADDR])";
    bool ok = !portGiven || (!port.isEmpty() && port.size() <= 5 && AllDigits(port));
    const int number = portGiven && ok ? port.toInt(&ok, 10) : ModbusTcpDefaultPort;
    if (!ok || number < 1 || number > 65535)
        return "Not a TCP port: " + port.toStdString() + " (use 1 to 65535)";
    target->host = host.toLower().toStdString();
    target->networkPort = number;
    return {};
}

} // namespace

std::optional<TPortTarget> ParsePortTarget(const std::string& text, std::string* error) {
    const auto refuse = [&](const std::string& reason) -> std::optional<TPortTarget> {
        if (error != nullptr)
            *error = reason;
        return std::nullopt;
    };
    TPortTarget target;
    const size_t at = text.rfind('@');
    const std::string port = text.substr(0, at);
    if (at != std::string::npos) {
        const QString digits = QString::fromStdString(text.substr(at + 1));
        bool ok = !digits.isEmpty() && AllDigits(digits);
        const int address = ok ? digits.toInt(&ok, 10) : 0;
        if (!ok || address < Unitmap::MinSlaveAddress || address > Unitmap::MaxSlaveAddress) {
            return refuse("Not a slave address: " + text.substr(at + 1) + " (use " +
                          std::to_string(Unitmap::MinSlaveAddress) + " to " +
                          std::to_string(Unitmap::MaxSlaveAddress) + ")");
        }
        target.address = address;
        target.addressGiven = true;
    }
    const QString gateway = QString::fromStdString(port);
    if (gateway.startsWith(TcpScheme, Qt::CaseInsensitive) ||
        gateway.startsWith(RtuTcpScheme, Qt::CaseInsensitive)) {
        const bool rtu = gateway.startsWith(RtuTcpScheme, Qt::CaseInsensitive);
        target.kind = rtu ? TPortKind::RtuOverTcp : TPortKind::ModbusTcp;
        const std::string reason =
            ParseGateway(gateway.mid(rtu ? RtuTcpScheme.size() : TcpScheme.size()), rtu, &target);
        if (!reason.empty())
            return refuse(reason);
        target.name = GatewayText(target);
        return target;
    }
    if (!port.empty() && port.front() == '/') {
        target.kind = TPortKind::Path;
        target.name = port;
        return target;
    }
    const QString name = QString::fromStdString(port);
    if (name.size() > 3 && name.size() <= MaxComNameLength &&
        name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive)) {
        const QString digits = name.mid(3);
        bool ok = AllDigits(digits);
        const int number = ok ? digits.toInt(&ok, 10) : 0;
        if (ok && number >= 1) {
            target.kind = TPortKind::ComPort;
            target.port = number;
            target.name = ComPortName(number);
            return target;
        }
    }
    return refuse("Not a comm port: " + port + " (use COMn or a device path)");
}

std::string GatewayText(const TPortTarget& target) {
    if (target.kind != TPortKind::ModbusTcp && target.kind != TPortKind::RtuOverTcp)
        return {};
    const std::string host =
        target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host;
    return (target.kind == TPortKind::ModbusTcp ? "tcp://" : "rtu+tcp://") +
           QString::fromStdString(host).toLower().toStdString() + ":" + std::to_string(target.networkPort);
}

std::string ComPortName(int32_t number) {
    return "COM" + std::to_string(number);
}
