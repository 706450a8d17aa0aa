#include "commandline.h"

#include "itemexport.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <limits>

namespace {

// Options QGuiApplication and QApplication take out of the arguments
// themselves: accepted here, hidden from the help, and left to them.
const char *const kQtValueOptions[] = {"platform",
                                       "platformpluginpath",
                                       "platformtheme",
                                       "plugin",
                                       "qwindowgeometry",
                                       "geometry",
                                       "qwindowtitle",
                                       "title",
                                       "qwindowicon",
                                       "icon",
                                       "session",
                                       "display",
                                       "name",
                                       "visual",
                                       "style",
                                       "stylesheet",
                                       "qmljsdebugger"};
const char *const kQtFlagOptions[] = {"reverse", "widgetcount", "sync", "nograb", "dograb"};

// One parser for reading and for the help text. A new option is one entry here
// and one line in parseCommandLine.
struct Parser
{
    QCommandLineParser parser;
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QCoreApplication::translate("CommandLine", "Show this help.")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QCoreApplication::translate("CommandLine", "Show the version.")};
    QCommandLineOption drivers{
        QStringLiteral("drivers"),
        QCoreApplication::translate("CommandLine",
                                    "Look for meter drivers in <folder> instead of Lib beside "
                                    "the program."),
        QCoreApplication::translate("CommandLine", "folder")};
    QCommandLineOption import{
        QStringLiteral("import"),
        QCoreApplication::translate(
            "CommandLine", "Import <file> (.xls, .xlsx or CSV) into a new item once the window is "
                           "up."),
        QCoreApplication::translate("CommandLine", "file")};
    QCommandLineOption headless{
        QStringLiteral("headless"),
        QCoreApplication::translate("CommandLine",
                                    "Record without a window (no display needed), then leave.")};
    QCommandLineOption meter{
        QStringLiteral("meter"),
        QCoreApplication::translate("CommandLine",
                                    "The meter to record from (default: the one chosen last, "
                                    "or virtual). --list-meters lists them. With --headless, "
                                    "once for each meter to record from at the same time."),
        QCoreApplication::translate("CommandLine", "id")};
    QCommandLineOption rate{
        QStringLiteral("rate"),
        QCoreApplication::translate("CommandLine",
                                    "The readings per second asked of a laboratory meter."),
        QCoreApplication::translate("CommandLine", "per-second")};
    QCommandLineOption wavelength{
        QStringLiteral("wavelength"),
        QCoreApplication::translate("CommandLine",
                                    "The wavelength a laboratory meter is set to, in nm."),
        QCoreApplication::translate("CommandLine", "nm")};
    QCommandLineOption item{
        QStringLiteral("item"),
        QCoreApplication::translate("CommandLine",
                                    "With --headless and one meter: the name of the new item "
                                    "(default: MeasureN; several meters record into items "
                                    "named after them)."),
        QCoreApplication::translate("CommandLine", "name")};
    QCommandLineOption duration{
        QStringLiteral("duration"),
        QCoreApplication::translate("CommandLine",
                                    "With --headless: stop after <seconds> of recording."),
        QCoreApplication::translate("CommandLine", "seconds")};
    QCommandLineOption count{
        QStringLiteral("count"),
        QCoreApplication::translate("CommandLine", "With --headless: stop after <n> readings."),
        QCoreApplication::translate("CommandLine", "n")};
    QCommandLineOption exportFile{
        QStringLiteral("export"),
        QCoreApplication::translate("CommandLine",
                                    "With --headless: write the item to <file> at the end "
                                    "(.xls, .xlsx, .csv or .pdf, by its suffix); several "
                                    "meters write <file>-<item> each."),
        QCoreApplication::translate("CommandLine", "file")};
    QCommandLineOption listMeters{
        QStringLiteral("list-meters"),
        QCoreApplication::translate("CommandLine",
                                    "List the meters that can be opened (ID, a tab, a "
                                    "description) and leave.")};
    QCommandLineOption mqtt{QStringLiteral("mqtt"),
                            QCoreApplication::translate(
                                "CommandLine", "Publish every reading to the MQTT broker at <url> "
                                               "(mqtt://host[:port] or mqtts://host[:port]; "
                                               "mqtt://user:password@host works too)."),
                            QCoreApplication::translate("CommandLine", "url")};
    QCommandLineOption station{
        QStringLiteral("station"),
        QCoreApplication::translate("CommandLine",
                                    "Publish as station <name> (default: as set, else the host "
                                    "name)."),
        QCoreApplication::translate("CommandLine", "name")};
    QCommandLineOption mqttDrain{
        QStringLiteral("mqtt-drain"),
        QCoreApplication::translate("CommandLine",
                                    "With --headless: at the end wait at most <seconds> (default "
                                    "30) until the broker has every reading."),
        QCoreApplication::translate("CommandLine", "seconds")};
    QCommandLineOption noJournal{
        QStringLiteral("no-journal"),
        QCoreApplication::translate("CommandLine",
                                    "Keep no recording journal in this run (readings live in "
                                    "memory only until they are exported).")};

    Parser()
    {
        parser.setApplicationDescription(QCoreApplication::translate(
            "CommandLine", "Records, charts and exports the readings of the KV930 optical "
                           "power meter."));
        // Qt's options are single-dash words ("-platform offscreen").
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOptions({help, version, drivers, import, noJournal, mqtt, station, headless,
                           meter, rate, wavelength, item, duration, count, exportFile, mqttDrain,
                           listMeters});
        for (const char *name : kQtValueOptions) {
            QCommandLineOption qt(QString::fromLatin1(name), QString(), QStringLiteral("value"));
            qt.setFlags(QCommandLineOption::HiddenFromHelp);
            parser.addOption(qt);
        }
        for (const char *name : kQtFlagOptions) {
            QCommandLineOption qt(QString::fromLatin1(name));
            qt.setFlags(QCommandLineOption::HiddenFromHelp);
            parser.addOption(qt);
        }
    }
};

QString headlessOptionWithoutHeadless(const Parser &p)
{
    if (p.parser.isSet(p.headless))
        return QString();
    for (const QCommandLineOption *option :
         {&p.item, &p.duration, &p.count, &p.exportFile, &p.mqttDrain}) {
        if (p.parser.isSet(*option))
            return option->names().constFirst();
    }
    return QString();
}

QString tr(const char *text)
{
    return QCoreApplication::translate("CommandLine", text);
}

// The meters and their options, for the window and the headless recorder;
// returns what is wrong, or nothing.
QString readMeterOptions(const Parser &p, QStringList *meters, MeterOptions *options)
{
    *meters = p.parser.values(p.meter);
    for (const QString &meterId : qAsConst(*meters)) {
        if (meterId.trimmed().isEmpty())
            return tr("The meter must not be empty.");
    }
    if (p.parser.isSet(p.rate)) {
        bool ok = false;
        options->readingsPerSecond = p.parser.value(p.rate).toDouble(&ok);
        if (!ok || !(options->readingsPerSecond > 0) || options->readingsPerSecond > 1000)
            return tr("The rate must be a number of readings per second above 0 and up to "
                      "1000, not '%1'.")
                .arg(p.parser.value(p.rate));
    }
    if (p.parser.isSet(p.wavelength)) {
        bool ok = false;
        options->wavelengthNm = p.parser.value(p.wavelength).toInt(&ok);
        if (!ok || options->wavelengthNm < 100 || options->wavelengthNm > 20000)
            return tr("The wavelength must be a whole number of nm from 100 to 20000, not "
                      "'%1'.")
                .arg(p.parser.value(p.wavelength));
    }
    return QString();
}

// Fills options from the parser; returns what is wrong, or nothing.
QString readHeadlessOptions(const Parser &p, HeadlessOptions *options)
{
    options->itemName = p.parser.value(p.item).trimmed();
    if (p.parser.isSet(p.item) && options->itemName.isEmpty())
        return tr("The item name must not be empty.");
    if (p.parser.isSet(p.item) && options->meters.size() > 1)
        return tr("--item names the item of one meter; several meters record into items "
                  "named after them.");
    if (p.parser.isSet(p.duration)) {
        bool ok = false;
        options->durationSeconds = p.parser.value(p.duration).toDouble(&ok);
        if (!ok || !(options->durationSeconds > 0) || options->durationSeconds > 1e9)
            return tr("The duration must be a number of seconds above 0, not '%1'.")
                .arg(p.parser.value(p.duration));
    }
    if (p.parser.isSet(p.count)) {
        bool ok = false;
        options->count = p.parser.value(p.count).toLongLong(&ok);
        if (!ok || options->count <= 0 || options->count > std::numeric_limits<int>::max())
            return tr("The count must be a whole number above 0, not '%1'.")
                .arg(p.parser.value(p.count));
    }
    if (p.parser.isSet(p.mqttDrain)) {
        bool ok = false;
        options->drainSeconds = p.parser.value(p.mqttDrain).toDouble(&ok);
        if (!ok || !(options->drainSeconds >= 0) || options->drainSeconds > 86400)
            return tr("The drain time must be a number of seconds from 0 to 86400, not '%1'.")
                .arg(p.parser.value(p.mqttDrain));
    }
    options->exportFile = p.parser.value(p.exportFile);
    if (p.parser.isSet(p.exportFile) &&
        !itemexport::canWrite(exchange::fileFormatOf(options->exportFile)))
        return tr("The export file must end in .xls, .xlsx, .csv or .pdf, not '%1'.")
            .arg(options->exportFile);
    return QString();
}

// The publishing options given, checked; returns what is wrong, or nothing.
QString readPublishingOptions(const Parser &p, CommandLine *result)
{
    if (p.parser.isSet(p.mqtt)) {
        result->mqttUrl = p.parser.value(p.mqtt).trimmed();
        QString error;
        if (!BrokerAddress::parse(result->mqttUrl, &error))
            return QCoreApplication::translate("CommandLine", "--mqtt: %1.").arg(error);
    }
    if (p.parser.isSet(p.station)) {
        result->station = p.parser.value(p.station).trimmed();
        const QString problem = stationNameProblem(result->station);
        if (!problem.isEmpty())
            return problem;
    }
    return QString();
}

} // namespace

QStringList commandLineArguments(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

CommandLine parseCommandLine(const QStringList &arguments)
{
    CommandLine result;
    Parser p;
    auto usageError = [&result](const QString &error) {
        result.outcome = CommandLine::Outcome::UsageError;
        result.error = error;
        return result;
    };
    if (!p.parser.parse(arguments))
        return usageError(p.parser.errorText());
    if (p.parser.isSet(p.help)) {
        result.outcome = CommandLine::Outcome::Help;
        return result;
    }
    if (p.parser.isSet(p.version)) {
        result.outcome = CommandLine::Outcome::Version;
        return result;
    }
    const QStringList extra = p.parser.positionalArguments();
    if (!extra.isEmpty())
        return usageError(QCoreApplication::translate("CommandLine", "Unexpected argument '%1'.")
                              .arg(extra.first()));

    const QString headlessOnly = headlessOptionWithoutHeadless(p);
    if (!headlessOnly.isEmpty())
        return usageError(
            QCoreApplication::translate("CommandLine", "--%1 is an option of --headless.")
                .arg(headlessOnly));

    result.options.driverFolder = p.parser.value(p.drivers);
    result.options.importFile = p.parser.value(p.import);
    result.noJournal = p.parser.isSet(p.noJournal);
    if (p.parser.isSet(p.drivers) && result.options.driverFolder.isEmpty())
        return usageError(
            QCoreApplication::translate("CommandLine", "The driver folder must not be empty."));
    if (p.parser.isSet(p.import) && result.options.importFile.isEmpty())
        return usageError(
            QCoreApplication::translate("CommandLine", "The file to import must not be empty."));
    QStringList meters;
    if (const QString problem = readMeterOptions(p, &meters, &result.options.meterOptions);
        !problem.isEmpty())
        return usageError(problem);
    const QString publishing = readPublishingOptions(p, &result);
    if (!publishing.isEmpty())
        return usageError(publishing);
    if (p.parser.isSet(p.listMeters)) {
        result.outcome = CommandLine::Outcome::ListMeters;
        return result;
    }
    if (p.parser.isSet(p.headless)) {
        result.headless.meters = meters;
        result.headless.meterOptions = result.options.meterOptions;
        const QString problem = readHeadlessOptions(p, &result.headless);
        if (!problem.isEmpty())
            return usageError(problem);
        if (p.parser.isSet(p.import))
            return usageError(
                QCoreApplication::translate("CommandLine", "--import needs the window."));
        result.outcome = CommandLine::Outcome::Headless;
        return result;
    }
    // The window opens one meter; File > Add Meter adds more.
    if (meters.size() > 1)
        return usageError(tr("The window starts with one meter; add more with File > Add "
                             "Meter, or record several with --headless."));
    result.options.meter = meters.value(0).trimmed();
    return result;
}

PublishOptions publishOptions(const CommandLine &commandLine)
{
    PublishOptions options = PublishOptions::fromSettings();
    if (!commandLine.mqttUrl.isEmpty())
        options.url = commandLine.mqttUrl;
    if (!commandLine.station.isEmpty())
        options.station = commandLine.station;
    return options;
}

int finishCommandLine(const CommandLine &commandLine)
{
    Parser p;
    switch (commandLine.outcome) {
    case CommandLine::Outcome::Help:
        std::fputs(qPrintable(p.parser.helpText()), stdout);
        return 0;
    case CommandLine::Outcome::Version:
        std::fprintf(stdout, "%s %s\n", qPrintable(QCoreApplication::applicationName()),
                     qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    case CommandLine::Outcome::UsageError:
        std::fprintf(stderr, "%s: %s\n\n%s", qPrintable(QCoreApplication::applicationName()),
                     qPrintable(commandLine.error), qPrintable(p.parser.helpText()));
        return CommandLine::kUsageErrorStatus;
    case CommandLine::Outcome::Run:
    case CommandLine::Outcome::Headless:
    case CommandLine::Outcome::ListMeters:
        break;
    }
    return 0;
}
