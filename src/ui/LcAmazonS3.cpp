/*
 * Uploads a local file to object storage with one HTTP PUT signed by AWS signature version 4.
 * uploadFile builds the address with objectUrl, describes the request in an LcSigV4Request and has
 * lcSigV4Authorization turn that into the header the storage checks. The signature covers the
 * method, path, listed headers and time stamp, so what is sent must match what was described.
 */
#include "ui/LcAmazonS3.h"

#include "app/LcInterface.h"
#include "ui/LcWebClient.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <algorithm>

namespace
{
// Returns raw bytes, since each result serves as the key of the next step in the chain; only the
// final signature is turned into hex. Qt takes the message before the key.
QByteArray hmac(const QByteArray& key, const QByteArray& message)
{
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

QByteArray sha256Hex(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// The same scope goes into the signed text and the Credential field; its day, the first eight
// characters of amzDate, must match the one in the signing key.
QByteArray credentialScope(const LcSigV4Request& request)
{
    return request.amzDate.left(8) + '/' + request.region + '/' + request.service + "/aws4_request";
}

// Lower-case names, trimmed values, sorted by name.
QList<QPair<QByteArray, QByteArray>> canonicalHeaders(const LcSigV4Request& request)
{
    QList<QPair<QByteArray, QByteArray>> headers;
    for (const auto& header : request.headers)
        headers.append({header.first.toLower().trimmed(), header.second.simplified()});
    std::sort(headers.begin(), headers.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return headers;
}

QByteArray signedHeaderNames(const QList<QPair<QByteArray, QByteArray>>& headers)
{
    QByteArrayList names;
    for (const auto& header : headers)
        names.append(header.first);
    return names.join(';');
}
} // namespace

QByteArray lcSigV4Signature(const LcSigV4Request& request, const QByteArray& secretKey)
{
    const auto headers = canonicalHeaders(request);
    QByteArray canonical = request.method + '\n' + request.canonicalUri + '\n' +
                           request.canonicalQuery + '\n';
    for (const auto& header : headers)
        canonical += header.first + ':' + header.second + '\n';
    // Each header line already ends in a line break, so the one added here leaves the empty line
    // the scheme requires between the headers and the list of their names.
    canonical += '\n' + signedHeaderNames(headers) + '\n' + request.payloadHash;

    const QByteArray stringToSign = "AWS4-HMAC-SHA256\n" + request.amzDate + '\n' +
                                    credentialScope(request) + '\n' + sha256Hex(canonical);
    // The secret key does not sign the text directly: it is narrowed to a day, a region and a
    // service in turn, and the order of these steps is part of the scheme.
    const QByteArray dateKey = hmac("AWS4" + secretKey, request.amzDate.left(8));
    const QByteArray regionKey = hmac(dateKey, request.region);
    const QByteArray serviceKey = hmac(regionKey, request.service);
    const QByteArray signingKey = hmac(serviceKey, "aws4_request");
    return hmac(signingKey, stringToSign).toHex();
}

QByteArray lcSigV4Authorization(const LcSigV4Request& request, const QByteArray& accessKeyId,
                                const QByteArray& secretKey)
{
    return "AWS4-HMAC-SHA256 Credential=" + accessKeyId + '/' + credentialScope(request) +
           ", SignedHeaders=" + signedHeaderNames(canonicalHeaders(request)) +
           ", Signature=" + lcSigV4Signature(request, secretKey);
}

LcAmazonS3::LcAmazonS3(LcInterface* interface, const QUrl& storageUrl, const QString& region,
                       int timeoutMs)
    : interface(interface), storageUrl(storageUrl), region(region), timeoutMs(timeoutMs)
{
}

QUrl LcAmazonS3::objectUrl(const QUrl& storageUrl, const QString& bucketName,
                           const QString& objectKey)
{
    // Every path segment is percent-encoded as the storage encodes it when
    // it checks the signature.
    QByteArray path = storageUrl.path(QUrl::FullyEncoded).toLatin1();
    // A storage path of "/" is reduced to nothing here, so bucket "b" and key "my file" give
    // "/b/my%20file"; with an empty bucket name the result is "/my%20file".
    while (path.endsWith('/'))
        path.chop(1);
    if (!bucketName.isEmpty())
        path += '/' + QUrl::toPercentEncoding(bucketName);
    path += '/' + QUrl::toPercentEncoding(objectKey);
    QUrl url = storageUrl;
    // The path is already encoded; the default mode of setPath() would encode each percent sign
    // again, turning %20 into %2520.
    url.setPath(QString::fromLatin1(path), QUrl::StrictMode);
    return url;
}

bool LcAmazonS3::uploadFile(const QString& localPath, const QString& bucketName,
                            const QString& objectKey, const QString& accessKeyId,
                            const QString& secretAccessKey, bool publicRead)
{
    QFile file(localPath);
    if (!QFileInfo(localPath).isFile() || !file.open(QIODevice::ReadOnly))
    {
        QDebug(interface->logDevice) << "ERROR: The specified file does not exist";
        return false;
    }

    const QUrl url = objectUrl(storageUrl, bucketName, objectKey);

    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (url.port() != -1)
        host += ':' + QByteArray::number(url.port());

    LcSigV4Request signing;
    signing.method = "PUT";
    signing.canonicalUri = url.path(QUrl::FullyEncoded).toLatin1();
    // This literal takes the place of the content hash, so the file can be streamed without
    // reading it through beforehand.
    signing.payloadHash = "UNSIGNED-PAYLOAD";
    signing.amzDate = QDateTime::currentDateTimeUtc().toString("yyyyMMdd'T'HHmmss'Z'").toLatin1();
    signing.region = region.toLatin1();
    signing.service = "s3";
    signing.headers = {{"host", host},
                       {"x-amz-content-sha256", signing.payloadHash},
                       {"x-amz-date", signing.amzDate}};
    // The ACL header must join the list before signing; sorting then places it right after host.
    if (publicRead)
        signing.headers.append(qMakePair(QByteArray("x-amz-acl"), QByteArray("public-read")));

    QNetworkRequest request(url);
    for (const auto& header : signing.headers)
        request.setRawHeader(header.first, header.second);
    // Content type and length are set afterwards and stay outside the signature, as only the
    // headers in signing.headers are signed.
    request.setRawHeader("Authorization", lcSigV4Authorization(signing, accessKeyId.toLatin1(),
                                                               secretAccessKey.toLatin1()));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
    request.setHeader(QNetworkRequest::ContentLengthHeader, file.size());

    QNetworkAccessManager manager;
    const LcWebReply reply = lcSendWebRequest(manager, request, "PUT", &file, {}, timeoutMs);
    if (!reply.ok)
    {
        QDebug(interface->logDevice) << "Warning:" << "Couldn't send file!" << reply.errorText;
        QDebug(interface->logDevice).nospace() << "Response code: " << reply.status;
        return false;
    }
    return true;
}
