#include "publishoptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSysInfo>
#include <QUrl>

namespace {
QString tr(const char *text)
{
    return QCoreApplication::translate("PublishOptions", text);
}
} // namespace

QString PublishOptions::stationName() const
{
    const QString name = station.trimmed();
    return name.isEmpty() ? QSysInfo::machineHostName() : name;
}

PublishOptions PublishOptions::fromSettings()
{
    // kv930.conf, where the journal's and the analysis' settings are too.
    const QSettings settings(QStringLiteral("kv930"), QStringLiteral("kv930"));
    PublishOptions options;
    options.url = settings.value(QStringLiteral("publishing/url")).toString().trimmed();
    options.user = settings.value(QStringLiteral("publishing/user")).toString();
    options.password = settings.value(QStringLiteral("publishing/password")).toString();
    options.passwordInKeyring =
        settings.value(QStringLiteral("publishing/password_in_keyring"), false).toBool();
    options.station = settings.value(QStringLiteral("publishing/station")).toString().trimmed();
    options.caFile = settings.value(QStringLiteral("publishing/ca_file")).toString();
    return options;
}

void PublishOptions::save(PasswordPlace place) const
{
    QSettings settings(QStringLiteral("kv930"), QStringLiteral("kv930"));
    // A URL may carry a password too (mqtt://user:password@host).
    const bool passwordInFile = (place == PasswordPlace::File && !password.isEmpty()) ||
                                !QUrl(url.trimmed()).password().isEmpty();
    const QString path = settings.fileName();
    if (passwordInFile) {
        // Readable by its owner only before the password is in it; saving
        // the settings keeps a file's permissions.
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.exists() && file.open(QIODevice::WriteOnly))
            file.close();
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    }
    settings.setValue(QStringLiteral("publishing/url"), url.trimmed());
    settings.setValue(QStringLiteral("publishing/user"), user);
    settings.setValue(QStringLiteral("publishing/station"), station.trimmed());
    if (place == PasswordPlace::File && !password.isEmpty())
        settings.setValue(QStringLiteral("publishing/password"), password);
    else
        settings.remove(QStringLiteral("publishing/password"));
    settings.setValue(QStringLiteral("publishing/password_in_keyring"),
                      place == PasswordPlace::Keyring &&
                          (!password.isEmpty() || passwordInKeyring));
    settings.sync();
    if (passwordInFile)
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

std::optional<BrokerAddress> BrokerAddress::parse(const QString &url, QString *error)
{
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() ||
        (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts"))) {
        *error = tr("'%1' is no broker URL: it must begin with mqtt:// or mqtts://").arg(url);
        return std::nullopt;
    }
    if (parsed.host().isEmpty()) {
        *error = tr("the broker URL '%1' names no host").arg(url);
        return std::nullopt;
    }
    if (!parsed.path().isEmpty() && parsed.path() != QLatin1String("/")) {
        *error = tr("the broker URL '%1' must not have a path").arg(url);
        return std::nullopt;
    }
    BrokerAddress address;
    address.tls = scheme == QLatin1String("mqtts");
    address.host = parsed.host();
    address.port = parsed.port(address.tls ? 8883 : 1883);
    if (address.port <= 0 || address.port > 65535) {
        *error = tr("the broker URL '%1' has no valid port").arg(url);
        return std::nullopt;
    }
    address.user = parsed.userName();
    address.password = parsed.password();
    return address;
}

QString BrokerAddress::displayName() const
{
    return host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]:%2").arg(host).arg(port)
                                           : QStringLiteral("%1:%2").arg(host).arg(port);
}

QString stationNameProblem(const QString &station)
{
    if (station.trimmed().isEmpty())
        return tr("The station name must not be empty.");
    for (const QChar c : station) {
        if (c == QLatin1Char('/') || c == QLatin1Char('+') || c == QLatin1Char('#'))
            return tr("The station name must not hold '/', '+' or '#' (it is a level of the "
                      "topic).");
    }
    return QString();
}
