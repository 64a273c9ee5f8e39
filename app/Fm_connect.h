#pragma once
// The connect dialog: online (search a comm port for a unit) or offline (pick a device type),
// with the last choices remembered per user.
#include <QDialog>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <string>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class TSerialThread;
class TfmMain;
class TGatewayMaster;

// The connection record the main window reads when the dialog has closed.
struct TDeviceInfo {
    int32_t Address = 0;
    int32_t CommPort = 0;
    // Online: the id the unit reported (-1 when the search failed). Offline: the chosen
    // position in the catalogue (-1 when none is chosen).
    int32_t DeviceNumber = 0;
    // Through a network gateway: its connection, open, and its text ("tcp://10.0.0.5:502");
    // none for a comm port.
    std::shared_ptr<TGatewayMaster> Gateway;
    std::string GatewayName;
};

// The comm port number a gateway is opened under: past the comm ports offered, so that a
// gateway never takes the place of one of them.
inline constexpr int32_t GatewayCommPort = 21;

// Modal results: QDialog's Rejected and Accepted serve as Cancel and OK.
enum TModalResult : int { mrCancel = QDialog::Rejected, mrOk = QDialog::Accepted, mrYes = 6 };

class TfmConnect : public QDialog {
    Q_OBJECT
public:
    explicit TfmConnect(TfmMain* owner);
    ~TfmConnect() override;

    // The search callback's target: records the result and lets the timer act on it.
    void SearchDone(TSerialThread* worker, int32_t deviceId, bool found);

    void done(int result) override;

    TDeviceInfo FDeviceInfo;
    bool FFound = false;

    QGroupBox* gbInstructions;
    QGroupBox* gbConnection;
    QLabel* Label1;
    QLabel* lbInstructions;
    QRadioButton* rbOnline;
    QLabel* Label4;
    QComboBox* cbCommPort;
    // The unit's slave address on the line (1 to 247), remembered with the port.
    QLabel* lbAddress;
    QSpinBox* seAddress;
    // Online through a comm port or a network gateway; the gateway's part replaces the comm
    // port's while it is chosen.
    QRadioButton* rbSerial;
    QRadioButton* rbGateway;
    QLabel* lbHost;
    QLineEdit* edHost;
    QLabel* lbNetworkPort;
    QSpinBox* seNetworkPort;
    QComboBox* cbGatewayKind;
    QLabel* lbReplyTimeout;
    QSpinBox* seReplyTimeout;
    QLabel* Label3;
    QRadioButton* rbOffline;
    QLabel* Label7;
    QComboBox* cbDevice;
    QPushButton* btnConnect;
    QPushButton* btnCancel;
    QTimer CallBackTimer;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    void rbOnlineClick(QRadioButton* sender);
    void rgConnectionTypeClick();
    // The serial-or-gateway choice and the gateway's fields.
    void CreateGatewayPart();
    // Shows the part of the way chosen and enables what may be changed.
    void ShowWayParts();
    // "tcp://HOST:PORT@ADDR" from the gateway's fields, for the one parser of targets.
    std::string GatewayTargetText() const;
    // Connects to the gateway off this thread, then searches behind it; raises when the fields
    // name no gateway.
    void ConnectGateway();
    // Once the gateway is connected: the search behind it, on the port's worker.
    void StartGatewaySearch();
    void EnableConnect();
    void btConnectClick();
    void btCancelClick();
    void CallBackTimerTimer();
    // Makes sure a pending search's result never reaches this dialog once it has closed.
    void WithdrawSearch();
    // While a search runs: a busy cursor and the port in the caption, for it may take seconds.
    void ShowSearching(bool searching);

    TfmMain* FMain;
    bool FShown = false;
    // The port of a search whose result has not arrived yet; 0 when none is pending.
    int32_t FSearchPort = 0;
    bool FSearching = false;
    // What the caption names while searching: "Comm 3" or the gateway.
    QString FSearchWhere;
    bool FConnectingGateway = false;
};
