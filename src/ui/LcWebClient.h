#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QStringList>
#include <QUrl>

class LcInterface;
class QIODevice;
class QNetworkAccessManager;

// Where the program's web service and crash-report storage are, read from the
// data-folder file "webservice.json" (never written). Nothing is built in:
// without the file the client is off.
struct LcWebServiceSettings
{
    QUrl baseUrl;           // the web service, without trailing "/"
    QUrl storageUrl;        // the object storage address
    QString bucket;         // empty when the storage address is the bucket's own
    QString region = "us-east-2";
    QString accessKeyId;
    QString secretAccessKey;
    int timeoutMs = 10000;

    bool canCheckBuild() const { return baseUrl.isValid() && !baseUrl.isEmpty(); }
    bool canUpload() const
    {
        return canCheckBuild() && storageUrl.isValid() && !storageUrl.isEmpty() &&
               !accessKeyId.isEmpty() && !secretAccessKey.isEmpty();
    }
};

constexpr const char* lcWebServiceFile = "webservice.json";
constexpr int lcWebReplyLimit = 64 * 1024;

// Reads the settings file. A missing file leaves the client off silently; a
// malformed or incomplete one leaves it off with one warning in the log.
// Returns the settings, all addresses empty when off.
LcWebServiceSettings lcReadWebServiceSettings(LcInterface* interface,
                                              const QString& fileName = lcWebServiceFile);

// True for https addresses and for plain http to the loopback interface.
bool lcIsAllowedWebUrl(const QUrl& url);

// The outcome of one blocking request.
struct LcWebReply
{
    bool ok = false;            // finished without transfer error, 2xx status
    int status = 0;             // HTTP status, 0 when none
    QString errorText;          // why it failed
    QByteArray body;            // at most lcWebReplyLimit bytes
    bool tooLarge = false;      // the reply was cut at the limit
};

// Sends one request and waits for it in a local event loop, at most timeoutMs
// in total (a slow drip counts). TLS 1.2 or later with peer verification
// against the system certificates; a refused address is an error without a
// request. `body` is streamed when it is a device.
LcWebReply lcSendWebRequest(QNetworkAccessManager& manager, QNetworkRequest request,
                            const QByteArray& verb, QIODevice* body, const QByteArray& data,
                            int timeoutMs);

// The web service client of the main window.
class LcWebClient
{
public:
    LcWebClient(LcInterface* interface, const LcWebServiceSettings& settings);

    // Asks the service for the newest build number. Returns it when it is
    // greater than the local one, else 0. Every failure is one warning.
    quint32 checkBuildNumber(quint32 localBuild);

    // Uploads every crash report of the folder and posts its record; a report
    // is deleted only when both succeeded. Returns the number sent.
    int sendCrashReports(const QString& reportFolder, quint32 localBuild, const QString& comment,
                         const QString& email);

    // The JSON record posted for one uploaded report.
    QByteArray crashRecord(const QString& reportName, quint32 localBuild, const QString& comment,
                           const QString& email) const;

private:
    void logTlsVersions();
    LcInterface* interface = nullptr;
    LcWebServiceSettings settings;
};

// The crash reports directly in the folder: regular, readable files (no
// symbolic links) whose name ends with the report suffix, case-sensitively.
QStringList lcCrashReportFiles(const QString& reportFolder);
// Deletes those files.
void lcCleanCrashReports(LcInterface* interface, const QString& reportFolder);
