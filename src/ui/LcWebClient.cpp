/*
 * Reads the web service settings, asks the service for a newer build and delivers crash reports.
 * The settings are checked as a whole before a client gets them, and the client's own requests go
 * through lcSendWebRequest, which blocks its caller in a local event loop and reports failure in
 * the returned value. For a crash report the file is uploaded to storage first, then a JSON record
 * naming the stored object is posted to the service. Sending and cleaning share one listing
 * function, so they agree on which files are reports.
 */
#include "ui/LcWebClient.h"

#include "app/LcCrashHandler.h"
#include "app/LcInterface.h"
#include "common/LcUtils.h"
#include "ui/LcAmazonS3.h"

#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <cmath>

namespace
{
constexpr const char* serverApi = "303";
constexpr const char* versionText = "3.00 RC1";

// Callers pass a fixed reason and not the offending value, so keys from the settings file stay out
// of the log.
void warnSettings(LcInterface* interface, const char* why)
{
    QDebug(interface->logDevice) << "Warning:" << "Web service settings ignored:" << why;
}
} // namespace

bool lcIsAllowedWebUrl(const QUrl& url)
{
    // An address carrying a user name or password is refused whatever its scheme.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    if (url.scheme() == "https")
        return true;
    // Plain http only reaches this machine (test servers).
    QHostAddress address;
    return url.scheme() == "http" && address.setAddress(url.host()) && address.isLoopback();
}

// Fills a separate settings object and returns it only after the last check; each failure returns
// the untouched `off`, so a caller never gets half-read settings.
LcWebServiceSettings lcReadWebServiceSettings(LcInterface* interface, const QString& fileName)
{
    LcWebServiceSettings off;
    off.timeoutMs = LcWebServiceSettings().timeoutMs;
    if (!QFileInfo(fileName).isFile())
    {
        QDebug(interface->logDevice) << "Web service off";
        return off;
    }
    QVariantMap map;
    if (!readJsonFile(fileName, map))
    {
        warnSettings(interface, "not a JSON object");
        return off;
    }

    // Every value given must be a string, the timeout a number of seconds.
    static const char* const textKeys[] = {"baseUrl", "storageUrl", "bucket", "region",
                                           "accessKeyId", "secretAccessKey"};
    // toString would quietly turn a number into text, so the stored type is tested first. An
    // absent key passes here and is judged by the later checks.
    for (const char* key : textKeys)
    {
        if (map.contains(key) && map.value(key).userType() != QMetaType::QString)
        {
            warnSettings(interface, "a value is not text");
            return off;
        }
    }

    LcWebServiceSettings settings;
    // Paths are later appended with their own "/", so a base ending in "/api//" is cut to "/api"
    // to avoid doubled slashes.
    QString base = map.value("baseUrl").toString();
    while (base.endsWith('/'))
        base.chop(1);
    settings.baseUrl = QUrl(base, QUrl::StrictMode);
    settings.storageUrl = QUrl(map.value("storageUrl").toString(), QUrl::StrictMode);
    settings.bucket = map.value("bucket").toString();
    // The default region survives only when the key is absent; an empty string replaces it and is
    // refused below if upload is configured.
    if (map.contains("region"))
        settings.region = map.value("region").toString();
    settings.accessKeyId = map.value("accessKeyId").toString();
    settings.secretAccessKey = map.value("secretAccessKey").toString();
    if (map.contains("timeoutSeconds"))
    {
        const QVariant value = map.value("timeoutSeconds");
        const double seconds = value.toDouble();
        // The negated comparison also refuses NaN, which would slip through `seconds <= 0.0`.
        if (value.userType() != QMetaType::Double || !(seconds > 0.0) || seconds > 600.0)
        {
            warnSettings(interface, "timeoutSeconds is no number of seconds in (0, 600]");
            return off;
        }
        // Rounding up keeps a tiny timeout from becoming zero: 0.0004 s gives 1 ms. The 600 s
        // limit keeps the product well inside int.
        settings.timeoutMs = int(std::ceil(seconds * 1000.0));
    }

    if (base.isEmpty() || !lcIsAllowedWebUrl(settings.baseUrl))
    {
        warnSettings(interface, "baseUrl missing or neither https nor loopback http");
        return off;
    }
    // Any one of these three counts as asking for upload; a bucket or region alone does not, and
    // leaves a client that only checks builds.
    const bool anyUpload = !settings.storageUrl.isEmpty() || !settings.accessKeyId.isEmpty() ||
                           !settings.secretAccessKey.isEmpty();
    // Incomplete upload settings switch off the build check as well, because `off` has no base
    // address either.
    if (anyUpload && !settings.canUpload())
    {
        warnSettings(interface, "crash-report upload settings incomplete");
        return off;
    }
    if (anyUpload && (!lcIsAllowedWebUrl(settings.storageUrl) || settings.region.isEmpty()))
    {
        warnSettings(interface, "storageUrl neither https nor loopback http, or region empty");
        return off;
    }
    return settings;
}

// Other events of this thread are handled while the loop waits, so slots may run before the call
// returns. The manager and a body device must stay alive until then.
LcWebReply lcSendWebRequest(QNetworkAccessManager& manager, QNetworkRequest request,
                            const QByteArray& verb, QIODevice* body, const QByteArray& data,
                            int timeoutMs)
{
    LcWebReply out;
    if (!lcIsAllowedWebUrl(request.url()))
    {
        out.errorText = "Address refused: only https, or http to this machine";
        return out;
    }
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setProtocol(QSsl::TlsV1_2OrLater);
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(ssl);
    // Following a redirect would contact an address that was not checked above. With the manual
    // policy a 302 comes back as a status outside 2xx and becomes an error.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);

    QNetworkReply* reply = nullptr;
    // A GET ignores both body and data; for other verbs a device takes precedence over the byte
    // array.
    if (verb == "GET")
        reply = manager.get(request);
    else if (body)
        reply = manager.sendCustomRequest(request, verb, body);
    else
        reply = manager.sendCustomRequest(request, verb, data);

    bool timedOut = false;
    // Asks for one byte beyond the limit to tell a full reply from an oversized one: 65536 bytes
    // are accepted, while a 65537th sets tooLarge, is cut off again and ends the transfer.
    auto readSome = [&]() {
        out.body += reply->read(lcWebReplyLimit + 1 - out.body.size());
        if (out.body.size() > lcWebReplyLimit)
        {
            out.tooLarge = true;
            out.body.truncate(lcWebReplyLimit);
            reply->abort();
        }
    };
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, readSome);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&]() {
        timedOut = true;
        reply->abort();
    });
    timer.start(std::max(1, timeoutMs));
    // quit has no effect on a loop that is not running, so a reply that has already finished must
    // not be waited for.
    if (!reply->isFinished())
        loop.exec();
    timer.stop();
    // Collects bytes still buffered when the reply finished. After an oversized reply or a timeout
    // the body is left as it stands.
    if (!out.tooLarge && !timedOut && reply->bytesAvailable() > 0)
        readSome();

    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Our own reasons are tested first because abort also leaves a network error on the reply,
    // which would hide the timeout or the size limit behind a general "canceled" text.
    if (timedOut)
        out.errorText = QString("No complete reply within %1 ms").arg(timeoutMs);
    else if (out.tooLarge)
        out.errorText = QString("Reply larger than %1 bytes").arg(lcWebReplyLimit);
    else if (reply->error() != QNetworkReply::NoError)
        out.errorText = reply->errorString();
    else if (out.status < 200 || out.status > 299)
        out.errorText = QString("HTTP status %1").arg(out.status);
    else
        out.ok = true;
    // The connected lambdas refer to locals of this function, and deleteLater keeps the reply
    // alive until control is back in an event loop, so its signals are cut off first.
    reply->disconnect();
    reply->deleteLater();
    return out;
}

// The settings are copied, but the interface is only pointed to and must outlive the client.
LcWebClient::LcWebClient(LcInterface* interface, const LcWebServiceSettings& settings)
    : interface(interface), settings(settings)
{
}

void LcWebClient::logTlsVersions()
{
    QDebug(interface->logDevice) << "TLS built" << QSslSocket::sslLibraryBuildVersionString()
                                 << "TLS found" << QSslSocket::sslLibraryVersionString()
                                 << "TLS supported" << QSslSocket::supportsSsl();
}

// Zero stands for "up to date" as well as for a skipped or failed check; the log tells them apart.
quint32 LcWebClient::checkBuildNumber(quint32 localBuild)
{
    QDebug(interface->logDevice) << "Check build version...";
    if (!settings.canCheckBuild())
    {
        QDebug(interface->logDevice) << "No web service address: build check skipped";
        return 0;
    }
    const QUrl url(settings.baseUrl.toString() + "/" + serverApi + "/build-number");
    // Only https needs the TLS library, so a loopback http service can be asked without it.
    if (url.scheme() == "https" && !QSslSocket::supportsSsl())
    {
        QDebug(interface->logDevice)
            << "Warning:" << "HTTPS error while checking build number, SSL not supported!";
        return 0;
    }

    QNetworkAccessManager manager;
    const LcWebReply reply =
        lcSendWebRequest(manager, QNetworkRequest(url), "GET", nullptr, {}, settings.timeoutMs);
    if (!reply.ok)
    {
        logTlsVersions();
        QDebug(interface->logDevice)
            << "Warning:" << "HTTPS error while checking build number:" << reply.errorText;
        return 0;
    }
    QVariantMap map;
    if (!parseJsonObject(QString::fromUtf8(reply.body), map))
    {
        QDebug(interface->logDevice) << "Warning:" << "Couldn't parse response!";
        return 0;
    }
    if (!map.contains("success") || !map.contains("buildNumber"))
    {
        QDebug(interface->logDevice) << "Warning:" << "Invalid server response!";
        return 0;
    }
    // Only a whole number that fits the local build number's type counts.
    const QVariant value = map.value("buildNumber");
    const double number = value.toDouble();
    if (value.userType() != QMetaType::Double || !std::isfinite(number) || number < 0.0 ||
        number > 4294967295.0 || std::floor(number) != number)
    {
        QDebug(interface->logDevice)
            << "Warning:" << "Invalid server response!" << "buildNumber" << value.toString();
        return 0;
    }
    const quint32 serverBuild = quint32(number);
    QDebug(interface->logDevice) << map.value("success").toBool() << serverBuild;
    QDebug(interface->logDevice) << "Server build number" << serverBuild;
    QDebug(interface->logDevice) << "Local build number" << localBuild;
    if (serverBuild <= localBuild)
        return 0;
    QDebug(interface->logDevice) << "Warning:" << "Build outdated!" << serverBuild << localBuild;
    return serverBuild;
}

// Builds the bytes without sending anything. The report name must be the one used for the upload,
// or reportUrl would point to no stored object. The build number is written as text, 42 as "42".
QByteArray LcWebClient::crashRecord(const QString& reportName, quint32 localBuild,
                                    const QString& comment, const QString& email) const
{
    QJsonObject record;  // keeps its members sorted by name
    record.insert("buildNo", QString::number(localBuild));
    record.insert("comment", comment);
    record.insert("email", email);
    // Reports are stored private: the record names the stored object, which
    // the service reads with the storage's keys.
    record.insert("reportUrl",
                  LcAmazonS3::objectUrl(settings.storageUrl, settings.bucket, reportName)
                      .toString(QUrl::FullyEncoded));
    record.insert("serverApi", QString(serverApi));
    record.insert("version", QString(versionText));
    return QJsonDocument(record).toJson(QJsonDocument::Indented);
}

int LcWebClient::sendCrashReports(const QString& reportFolder, quint32 localBuild,
                                  const QString& comment, const QString& email)
{
    QDebug(interface->logDevice) << "Sending crash report...";
    interface->setProgress("Sending crash report...", 1);
    // What the user typed stays out of the log; it only says whether they did.
    QDebug(interface->logDevice) << "Crash comment:" << (comment.isEmpty() ? "none" : "given");
    QDebug(interface->logDevice) << "Crash email:" << (email.isEmpty() ? "none" : "given");

    // Counts reports that were delivered and then deleted from the folder.
    int sent = 0;
    if (!settings.canUpload())
    {
        QDebug(interface->logDevice)
            << "Warning:" << "No crash-report upload settings: reports kept in" << reportFolder;
    }
    else
    {
        LcAmazonS3 storage(interface, settings.storageUrl, settings.region, settings.timeoutMs);
        QNetworkAccessManager manager;
        const QUrl recordUrl(settings.baseUrl.toString() + "/crash-report");
        // The list is complete before the first upload, so deleting files in the loop does not
        // disturb it. A failure at either step moves on to the next report and keeps the file.
        for (const QString& path : lcCrashReportFiles(reportFolder))
        {
            const QString name = QFileInfo(path).fileName();
            QDebug(interface->logDevice) << "Found report file" << name;
            if (!storage.uploadFile(path, settings.bucket, name, settings.accessKeyId,
                                    settings.secretAccessKey, false))
            {
                QDebug(interface->logDevice) << "Warning:" << "Couldn't send crash report!";
                continue;
            }
            QNetworkRequest request(recordUrl);
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
            const LcWebReply reply =
                lcSendWebRequest(manager, request, "POST", nullptr,
                                 crashRecord(name, localBuild, comment, email), settings.timeoutMs);
            // The upload has already succeeded here, but the local file stays, so a later call
            // uploads it again under the same name and retries the record.
            if (!reply.ok)
            {
                logTlsVersions();
                QDebug(interface->logDevice)
                    << "Warning:" << "Server error while sending crash report:" << reply.errorText;
                continue;
            }
            QDebug(interface->logDevice) << "Crash report sent";
            // Only a report that reached both services is gone for good.
            if (QFile::remove(path))
                ++sent;
        }
    }
    // Reached with or without upload settings, so the progress begun above is ended on both paths.
    interface->endProgress();
    QDebug(interface->logDevice) << "Done";
    return sent;
}

// Returns the paths in name order; a folder that does not exist gives an empty list.
QStringList lcCrashReportFiles(const QString& reportFolder)
{
    QStringList paths;
    const QDir folder(reportFolder);
    const QFileInfoList files =
        folder.entryInfoList(QDir::Files | QDir::Readable | QDir::NoSymLinks | QDir::Hidden,
                             QDir::Name);
    for (const QFileInfo& file : files)
    {
        // Compared by hand because QDir's own name filters ignore case by default.
        if (file.fileName().endsWith(QLatin1String(lcCrashReportSuffix), Qt::CaseSensitive))
            paths.append(file.filePath());
    }
    return paths;
}

// Also deletes reports kept after a failed send, while files without the report suffix are left
// alone.
void lcCleanCrashReports(LcInterface* interface, const QString& reportFolder)
{
    QDebug(interface->logDevice) << "Clean reports...";
    for (const QString& path : lcCrashReportFiles(reportFolder))
        QFile::remove(path);
    QDebug(interface->logDevice) << "Done";
}
