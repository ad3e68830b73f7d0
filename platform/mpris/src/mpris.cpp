// The MPRIS object at /org/mpris/MediaPlayer2: its two interfaces and their
// properties, answered by hand from each message, so that every argument is
// checked before the program is asked to act and a bad one gets an error
// reply instead of a guess.
#include "platform/mpris/mpris.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include <unistd.h>

namespace mpris {

namespace {

const QString OBJECT_PATH = QStringLiteral("/org/mpris/MediaPlayer2");
const QString ROOT_INTERFACE = QStringLiteral("org.mpris.MediaPlayer2");
const QString PLAYER_INTERFACE = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString PROPERTIES_INTERFACE = QStringLiteral("org.freedesktop.DBus.Properties");
const QString BUS_NAME = QStringLiteral("org.mpris.MediaPlayer2.lumeta");
// Qt keeps its bus connections in a table under this name. start() makes the connection under it,
// stop() finds the same one again by it, and both close it by it, so the three uses must agree.
const QString CONNECTION_NAME = QStringLiteral("lumeta-mpris");
// Track ids are object paths of our own; a new one for every file opened,
// so a SetPosition meant for the file before is recognised and ignored.
const QString TRACK_PATH = QStringLiteral("/org/lumeta/track/%1");
// The track id reported while nothing is open, so the metadata has an id in that state too.
const QString NO_TRACK_PATH = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");
// The program counts in milliseconds and the bus interface in microseconds. Every position or
// length is multiplied by this on the way out, and seekTo() divides by it on the way in: 1500 ms
// goes out as 1500000.
constexpr qlonglong US_PER_MS = 1000;
// The longest string argument taken, in UTF-8 bytes as it came over the bus:
// room for any file: URI of a file name. A longer one is refused before any
// copy or parse of it, and no error repeats it.
constexpr qsizetype MAX_STRING_ARGUMENT = 4096;

// The types the player opens, as the desktop entry (res/lumeta.desktop)
// lists them.
const QStringList MIME_TYPES = {
    QStringLiteral("audio/x-wav"),        QStringLiteral("audio/wav"),
    QStringLiteral("audio/vnd.wave"),     QStringLiteral("audio/midi"),
    QStringLiteral("audio/x-midi"),       QStringLiteral("audio/mpeg"),
    QStringLiteral("audio/mp3"),          QStringLiteral("audio/x-mp3"),
    QStringLiteral("audio/x-mpeg"),       QStringLiteral("audio/flac"),
    QStringLiteral("audio/x-flac"),       QStringLiteral("audio/ogg"),
    QStringLiteral("audio/x-vorbis+ogg"), QStringLiteral("audio/vorbis"),
    QStringLiteral("audio/x-vorbis"),     QStringLiteral("audio/x-opus+ogg"),
    QStringLiteral("audio/aac"),          QStringLiteral("audio/x-aac"),
    QStringLiteral("audio/mp4"),          QStringLiteral("audio/x-m4a"),
    QStringLiteral("audio/m4a"),          QStringLiteral("application/x-cda"),
};

// The properties of each interface: what the introspection lists and what
// GetAll answers with (their values are property()'s).
struct PropertySpec {
    const char *name;
    // A D-Bus type signature. It must match the type of the QVariant that property() returns for
    // this name, since the reply is built from that value and not from this text.
    const char *type;
    // Only shapes the introspection text. handleSet() decides by itself which names can be set, so
    // a property made writable needs a branch there as well as true here.
    bool writable;
};
// A name added here needs a branch in property() too. allProperties() leaves out a name that
// property() does not know, while the introspection would still list it.
constexpr PropertySpec ROOT_PROPERTIES[] = {
    {"CanQuit", "b", false},
    {"CanRaise", "b", false},
    {"HasTrackList", "b", false},
    {"Identity", "s", false},
    {"DesktopEntry", "s", false},
    {"SupportedUriSchemes", "as", false},
    {"SupportedMimeTypes", "as", false},
};
constexpr PropertySpec PLAYER_PROPERTIES[] = {
    {"PlaybackStatus", "s", false}, {"LoopStatus", "s", true},   {"Rate", "d", true},
    {"Metadata", "a{sv}", false},   {"Volume", "d", true},       {"Position", "x", false},
    {"MinimumRate", "d", false},    {"MaximumRate", "d", false}, {"CanGoNext", "b", false},
    {"CanGoPrevious", "b", false},  {"CanPlay", "b", false},     {"CanPause", "b", false},
    {"CanSeek", "b", false},        {"CanControl", "b", false},
};

// The interfaces' methods and signals; their properties come from the
// tables above.
const char ROOT_MEMBERS[] = R"(  <method name="Raise"/>
  <method name="Quit"/>
)";
const char PLAYER_MEMBERS[] = R"(  <method name="Next"/>
  <method name="Previous"/>
  <method name="Pause"/>
  <method name="PlayPause"/>
  <method name="Stop"/>
  <method name="Play"/>
  <method name="Seek"><arg name="Offset" type="x" direction="in"/></method>
  <method name="SetPosition">
    <arg name="TrackId" type="o" direction="in"/>
    <arg name="Position" type="x" direction="in"/>
  </method>
  <method name="OpenUri"><arg name="Uri" type="s" direction="in"/></method>
  <signal name="Seeked"><arg name="Position" type="x"/></signal>
)";
const char PROPERTIES_DESCRIPTION[] = R"(<interface name="org.freedesktop.DBus.Properties">
  <method name="Get">
    <arg name="interface_name" type="s" direction="in"/>
    <arg name="property_name" type="s" direction="in"/>
    <arg name="value" type="v" direction="out"/>
  </method>
  <method name="GetAll">
    <arg name="interface_name" type="s" direction="in"/>
    <arg name="properties" type="a{sv}" direction="out"/>
  </method>
  <method name="Set">
    <arg name="interface_name" type="s" direction="in"/>
    <arg name="property_name" type="s" direction="in"/>
    <arg name="value" type="v" direction="in"/>
  </method>
  <signal name="PropertiesChanged">
    <arg name="interface_name" type="s"/>
    <arg name="changed_properties" type="a{sv}"/>
    <arg name="invalidated_properties" type="as"/>
  </signal>
</interface>
)";

// Joins the fixed text of methods and signals with one line for each row of the property table, so
// the description and GetAll work from the same list.
QString describeInterface(const QString &name, const char *members,
                          std::span<const PropertySpec> properties)
{
    QString xml = QStringLiteral("<interface name=\"%1\">\n").arg(name);
    xml += QString::fromUtf8(members);
    for (const PropertySpec &p : properties)
        xml += QStringLiteral("  <property name=\"%1\" type=\"%2\" access=\"%3\"/>\n")
                   .arg(QLatin1String(p.name), QLatin1String(p.type),
                        p.writable ? QLatin1String("readwrite") : QLatin1String("read"));
    return xml + QStringLiteral("</interface>\n");
}

const QString &introspection()
{
    // Built on the first call and kept, since nothing in it depends on the state of the player.
    static const QString xml =
        describeInterface(ROOT_INTERFACE, ROOT_MEMBERS, ROOT_PROPERTIES) +
        describeInterface(PLAYER_INTERFACE, PLAYER_MEMBERS, PLAYER_PROPERTIES) +
        QString::fromUtf8(PROPERTIES_DESCRIPTION);
    return xml;
}

QString statusName(Status s)
{
    switch (s) {
    case Status::Playing:
        return QStringLiteral("Playing");
    case Status::Paused:
        return QStringLiteral("Paused");
    case Status::Stopped:
        break;
    }
    return QStringLiteral("Stopped");
}

// Where the session bus is: the address the session gives, or the bus a
// systemd user session keeps in the runtime directory. A bus is never
// started for us (that would leave a daemon behind a test or a script).
std::optional<QString> sessionBusAddress()
{
    // A variable that is set but empty counts as not set, and the search goes on to the runtime
    // directory.
    if (const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return QString::fromUtf8(address);
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const QString socket = QString::fromUtf8(runtime) + QStringLiteral("/bus");
        // The socket has to exist before its address is given out. With a runtime directory D the
        // answer is unix:path=D/bus; without the socket the function returns nothing and start()
        // gives up before it tries to connect.
        if (QFileInfo(socket).exists())
            return QStringLiteral("unix:path=") + socket;
    }
    return std::nullopt;
}

// The size in UTF-16 units is tested first, so a huge string is refused without being converted.
// The conversion settles the rest: 2000 characters of three bytes each are only 2000 units but
// 6000 bytes, which is over 4096.
bool overlong(const QString &s)
{
    // A UTF-16 unit is at least one byte in UTF-8: only a short string needs
    // counting.
    return s.size() > MAX_STRING_ARGUMENT || s.toUtf8().size() > MAX_STRING_ARGUMENT;
}

// True when an argument holds a string (a variant's, a path's too) longer
// than the bus calls take.
bool hasOverlongString(const QVariant &v)
{
    const int type = v.metaType().id();
    if (type == QMetaType::QString)
        return overlong(v.toString());
    if (type == QMetaType::QStringList)
        return std::ranges::any_of(v.toStringList(), overlong);
    if (type == qMetaTypeId<QDBusObjectPath>())
        return overlong(v.value<QDBusObjectPath>().path());
    // Set wraps its value in a variant, so the check goes inside it, and calls itself again for a
    // variant within a variant.
    if (type == qMetaTypeId<QDBusVariant>())
        return hasOverlongString(v.value<QDBusVariant>().variant());
    return false;
}

// now + offset, held at the ends of the range instead of wrapping round.
qlonglong saturatingAdd(qlonglong now, qlonglong offset)
{
    // The sum overflows only when both numbers have the same sign, so the sign of the offset alone
    // tells which end was passed. At 5000000, adding the largest 64-bit offset gives the largest
    // value, which Seek then cuts down to the length of the file.
    qlonglong sum = 0;
    if (__builtin_add_overflow(now, offset, &sum))
        return offset > 0 ? std::numeric_limits<qlonglong>::max()
                          : std::numeric_limits<qlonglong>::min();
    return sum;
}

// Stands between the bus and the program. handleMessage() screens a call and passes it to the
// handler for its interface. Reads are answered from the state kept in last, apart from the
// position, and actions go to the program's callbacks. After an accepted action the caller gets
// its reply first, then refresh() fetches the new state and takeState() signals the differences.
// The same refresh, called from outside, reports changes that did not come from the bus.
class PlayerObject : public QDBusVirtualObject {
  public:
    PlayerObject(const Requests &requests, QDBusConnection connection)
        : requests(requests), connection(std::move(connection))
    {
        // The starting point for later comparisons: the first refresh signals only what has
        // changed since this moment. A client that connects later reads the values with Get or
        // GetAll.
        last = requests.state();
        trackNumber = 1;
    }

    QString introspect(const QString &path) const override
    {
        return path == OBJECT_PATH ? introspection() : QString();
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override;

    void refresh();

  private:
    void reply(const QDBusMessage &message, const QVariantList &values = {})
    {
        // A caller may mark its message as wanting no answer, and then nothing is sent, though the
        // action has been carried out.
        if (!message.isReplyRequired())
            return;
        connection.send(message.createReply(values));
    }
    void refuse(const QDBusMessage &message, QDBusError::ErrorType type, const QString &why)
    {
        connection.send(message.createErrorReply(type, why));
    }

    // Uses last, the same state the metadata is built from, so SetPosition compares the caller's
    // id with the one clients were told. With media open and number 3 it ends in /track/3.
    QString trackId() const { return last.hasMedia ? TRACK_PATH.arg(trackNumber) : NO_TRACK_PATH; }
    QVariantMap metadata() const;
    std::optional<QVariant> property(const QString &interface, const QString &name);
    QVariantMap allProperties(const QString &interface);
    void handleSet(const QDBusMessage &message);
    void handlePlayerCall(const QDBusMessage &message);
    void seekTo(const QDBusMessage &message, qlonglong us);
    void tellSeeked();
    // Takes in the program's state; what changed goes out as one signal.
    void takeState(State state);

    // A copy, so the struct given to start() need not outlive that call. The function pointers are
    // called without a test for null, so the program has to fill in all of them.
    Requests requests;
    QDBusConnection connection;
    // The state as of the latest refresh. Requests are checked against it, and takeState()
    // compares the next state with it to find what to signal.
    State last;
    // Goes up when takeState() sees another file, or media where there was none. It stays as it is
    // when the media goes away, so a number is not used again for the next file.
    qlonglong trackNumber = 0;
};

QVariantMap PlayerObject::metadata() const
{
    QVariantMap m;
    m.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(trackId())));
    // With nothing open the map holds the track id alone; the length, title and URL would have no
    // meaning.
    if (!last.hasMedia)
        return m;
    // The product is 64 bits wide, which long files need: 5000000 ms, about 83 minutes, is
    // 5000000000 us, more than 32 bits can hold.
    m.insert(QStringLiteral("mpris:length"),
             QVariant::fromValue(qlonglong(last.lengthMs) * US_PER_MS));
    const QString path = QString::fromUtf8(last.path.c_str());
    m.insert(QStringLiteral("xesam:title"), QFileInfo(path).fileName());
    // Fully encoded, so that a space or a non-ASCII letter in the file name goes out as percent
    // escapes and the text is a valid URI.
    m.insert(QStringLiteral("xesam:url"), QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
    return m;
}

// The one source of property values, shared by Get, GetAll, Set's check that a name exists, and
// the change signal. An empty result means the interface has no such property, which the callers
// turn into an error or leave out.
std::optional<QVariant> PlayerObject::property(const QString &interface, const QString &name)
{
    if (interface == ROOT_INTERFACE) {
        if (name == QLatin1String("CanQuit") || name == QLatin1String("CanRaise"))
            return QVariant(true);
        if (name == QLatin1String("HasTrackList"))
            return QVariant(false);
        if (name == QLatin1String("Identity"))
            return QVariant(QStringLiteral("Lumeta"));
        if (name == QLatin1String("DesktopEntry"))
            return QVariant(QStringLiteral("lumeta"));
        if (name == QLatin1String("SupportedUriSchemes"))
            return QVariant(QStringList{QStringLiteral("file")});
        if (name == QLatin1String("SupportedMimeTypes"))
            return QVariant(MIME_TYPES);
        return std::nullopt;
    }
    if (interface != PLAYER_INTERFACE)
        return std::nullopt;
    // Asked of the program at each read, because it moves all the time during playback and the
    // copy in last has no position. With no media the program is not asked and the answer is 0.
    if (name == QLatin1String("Position"))
        return QVariant::fromValue(last.hasMedia ? qlonglong(requests.positionMs()) * US_PER_MS
                                                 : qlonglong(0));
    if (name == QLatin1String("PlaybackStatus"))
        return QVariant(statusName(last.status));
    if (name == QLatin1String("LoopStatus"))
        return QVariant(last.loop ? QStringLiteral("Track") : QStringLiteral("None"));
    if (name == QLatin1String("Rate"))
        return QVariant(last.rate);
    if (name == QLatin1String("MinimumRate"))
        return QVariant(last.minimumRate);
    if (name == QLatin1String("MaximumRate"))
        return QVariant(last.maximumRate);
    if (name == QLatin1String("Metadata"))
        return QVariant(metadata());
    if (name == QLatin1String("Volume"))
        return QVariant(last.volume);
    if (name == QLatin1String("CanGoNext") || name == QLatin1String("CanGoPrevious"))
        return QVariant(false);
    if (name == QLatin1String("CanPlay") || name == QLatin1String("CanPause"))
        return QVariant(last.hasMedia);
    // The same condition seekTo() tests, so a client that goes by this value is not refused for
    // want of something to seek in. A file of length 0 can be played but not sought in.
    if (name == QLatin1String("CanSeek"))
        return QVariant(last.hasMedia && last.lengthMs > 0);
    if (name == QLatin1String("CanControl"))
        return QVariant(true);
    return std::nullopt;
}

QVariantMap PlayerObject::allProperties(const QString &interface)
{
    QVariantMap all;
    const std::span<const PropertySpec> table =
        interface == ROOT_INTERFACE     ? std::span<const PropertySpec>(ROOT_PROPERTIES)
        : interface == PLAYER_INTERFACE ? std::span<const PropertySpec>(PLAYER_PROPERTIES)
                                        : std::span<const PropertySpec>();
    for (const PropertySpec &p : table)
        if (auto v = property(interface, QString::fromLatin1(p.name)))
            all.insert(QString::fromLatin1(p.name), *v);
    // Empty for an interface that is not ours, so GetAll answers such a call with an empty map
    // where Get would report an error.
    return all;
}

void PlayerObject::handleSet(const QDBusMessage &message)
{
    if (message.signature() != QLatin1String("ssv")) {
        refuse(message, QDBusError::InvalidArgs, QStringLiteral("Set takes (ssv)"));
        return;
    }
    // The signature test above guarantees three arguments of the expected types, so the indexing
    // below needs no test of its own. Keep that order.
    const QVariantList args = message.arguments();
    const QString interface = args[0].toString();
    const QString name = args[1].toString();
    const QVariant value = args[2].value<QDBusVariant>().variant();
    // Unknown names are sorted out first. What reaches the last branch below is therefore a
    // property that exists but cannot be set, and the error can say so. The root interface's
    // properties all end there.
    if (!property(interface, name)) {
        refuse(message, QDBusError::UnknownProperty, QStringLiteral("no property %1").arg(name));
        return;
    }
    const bool player = interface == PLAYER_INTERFACE;
    bool done = false;
    if (player && name == QLatin1String("Rate")) {
        if (value.metaType().id() != QMetaType::Double) {
            refuse(message, QDBusError::InvalidArgs, QStringLiteral("Rate is a double"));
            return;
        }
        // NaN compares false with everything and would pass the range tests, hence the test for a
        // finite number. The margin of 1e-9 lets through a limit that came back slightly rounded.
        // With the range 1..1 a rate of 1.0 is accepted and 1.5 is refused.
        const double rate = value.toDouble();
        // A rate of 0 would be a pause in disguise; the speed has a range.
        if (!std::isfinite(rate) || rate <= 0 || rate < last.minimumRate - 1e-9 ||
            rate > last.maximumRate + 1e-9) {
            refuse(message, QDBusError::InvalidArgs,
                   QStringLiteral("Rate %1 is outside %2..%3")
                       .arg(rate)
                       .arg(last.minimumRate)
                       .arg(last.maximumRate));
            return;
        }
        done = requests.setRate(rate);
    } else if (player && name == QLatin1String("LoopStatus")) {
        const QString loop = value.toString();
        if (value.metaType().id() != QMetaType::QString ||
            (loop != QLatin1String("None") && loop != QLatin1String("Track"))) {
            // There is no playlist to repeat: only the file is.
            refuse(message, QDBusError::InvalidArgs, QStringLiteral("LoopStatus is None or Track"));
            return;
        }
        done = requests.setLoop(loop == QLatin1String("Track"));
    } else if (player && name == QLatin1String("Volume")) {
        // The value is used only after the type test in the next condition. Out-of-range volumes
        // are not errors: 1.7 is passed on as 1.0 and -0.2 as 0.0. Infinity and NaN are refused.
        const double volume = value.toDouble();
        if (value.metaType().id() != QMetaType::Double || !std::isfinite(volume)) {
            refuse(message, QDBusError::InvalidArgs, QStringLiteral("Volume is a number"));
            return;
        }
        if (!last.hasVolume) {
            refuse(message, QDBusError::NotSupported, QStringLiteral("no volume to set"));
            return;
        }
        // Below silence is silence; the device has no gain above full.
        done = requests.setVolume(std::clamp(volume, 0.0, 1.0));
    } else {
        refuse(message, QDBusError::PropertyReadOnly, QStringLiteral("%1 is read only").arg(name));
        return;
    }
    if (!done) {
        refuse(message, QDBusError::Failed, QStringLiteral("the player refused %1").arg(name));
        return;
    }
    // The caller gets its answer before the PropertiesChanged signal that its own request causes.
    // The refresh here sends that signal at once instead of at the program's next one.
    reply(message);
    refresh();
}

void PlayerObject::tellSeeked()
{
    QDBusMessage signal =
        QDBusMessage::createSignal(OBJECT_PATH, PLAYER_INTERFACE, QStringLiteral("Seeked"));
    signal << QVariant::fromValue(qlonglong(requests.positionMs()) * US_PER_MS);
    connection.send(signal);
}

void PlayerObject::seekTo(const QDBusMessage &message, qlonglong us)
{
    // Guards both Seek and SetPosition. It uses the state of the latest refresh, as the range test
    // below does.
    if (!last.hasMedia || last.lengthMs == 0) {
        refuse(message, QDBusError::NotSupported, QStringLiteral("nothing to seek in"));
        return;
    }
    // The division drops the part below a millisecond, so in a file of 3000 ms a position of
    // 3000999 us still counts as 3000 and is accepted, while 3001000 is refused. It also turns -1
    // us into 0, which is why the sign is tested on us and not on ms.
    const qlonglong ms = us / US_PER_MS;
    if (us < 0 || ms > qlonglong(last.lengthMs)) {
        refuse(message, QDBusError::InvalidArgs,
               QStringLiteral("position %1 us is outside the file").arg(us));
        return;
    }
    // Read before the program is asked to move, so the comparison at the end covers all that
    // happens during the request and the refresh. If the number is unchanged, takeState() sent no
    // Seeked for this move and it is sent here; otherwise clients could hear of one jump twice.
    const uint32_t run = last.runNumber;
    if (!requests.setPositionMs(static_cast<uint32_t>(ms))) {
        refuse(message, QDBusError::Failed, QStringLiteral("the player refused the position"));
        return;
    }
    reply(message);
    refresh();
    // A seek while playing began a run, and the refresh told of it.
    if (last.runNumber == run)
        tellSeeked();
}

void PlayerObject::handlePlayerCall(const QDBusMessage &message)
{
    const QString member = message.member();
    const QString signature = message.signature();
    const QVariantList args = message.arguments();
    // Sends the error itself when there are arguments, so a caller that gets false has only to
    // return. A second answer to the same message would be wrong.
    auto noArguments = [&] {
        if (signature.isEmpty())
            return true;
        refuse(message, QDBusError::InvalidArgs,
               QStringLiteral("%1 takes no arguments").arg(member));
        return false;
    };
    if (member == QLatin1String("PlayPause") || member == QLatin1String("Play") ||
        member == QLatin1String("Pause") || member == QLatin1String("Stop")) {
        if (!noArguments())
            return;
        if (member == QLatin1String("PlayPause"))
            requests.playPause();
        else if (member == QLatin1String("Play"))
            requests.play();
        else if (member == QLatin1String("Pause"))
            requests.pause();
        else
            requests.stop();
        // These callbacks return nothing, so the reply says only that the request was passed on.
        // What came of it shows in the signals from the refresh.
        reply(message);
        refresh();
    } else if (member == QLatin1String("Next") || member == QLatin1String("Previous")) {
        // One file, no list: as CanGoNext says, these do nothing.
        if (noArguments())
            reply(message);
    } else if (member == QLatin1String("Seek")) {
        if (signature != QLatin1String("x")) {
            refuse(message, QDBusError::InvalidArgs, QStringLiteral("Seek takes an offset (x)"));
            return;
        }
        // Without media Seek succeeds and does nothing. The test comes before seekTo(), which
        // would answer with an error.
        if (!last.hasMedia) {
            reply(message);
            return;
        }
        // A seek past either end stops there, as a drag of the seek bar would;
        // at the end the play stops (the program takes a position at the end
        // so), as there is no next track to go on to.
        const qlonglong now = qlonglong(requests.positionMs()) * US_PER_MS;
        // At 170000000 us in a file of 180000 ms, an offset of 20000000 gives 190000000 and is cut
        // to 180000000, a position seekTo() still accepts. At 3000000 an offset of -5000000 gives
        // 0. A file of length 0 always gives 0, which seekTo() refuses.
        const qlonglong target = std::clamp(saturatingAdd(now, args[0].toLongLong()), qlonglong(0),
                                            qlonglong(last.lengthMs) * US_PER_MS);
        seekTo(message, target);
    } else if (member == QLatin1String("SetPosition")) {
        if (signature != QLatin1String("ox")) {
            refuse(message, QDBusError::InvalidArgs,
                   QStringLiteral("SetPosition takes a track id and a position (ox)"));
            return;
        }
        const qlonglong us = args[1].toLongLong();
        // Tested before the track id, so a negative position is an error even when it is meant for
        // an earlier file.
        if (us < 0) {
            refuse(message, QDBusError::InvalidArgs, QStringLiteral("a negative position"));
            return;
        }
        // Meant for a file no longer open: ignored, as the interface asks.
        if (args[0].value<QDBusObjectPath>().path() != trackId()) {
            reply(message);
            return;
        }
        // The position is passed on as it came. Unlike Seek, a position past the end is not cut to
        // the length but refused in seekTo().
        seekTo(message, us);
    } else if (member == QLatin1String("OpenUri")) {
        if (signature != QLatin1String("s")) {
            refuse(message, QDBusError::InvalidArgs, QStringLiteral("OpenUri takes a URI (s)"));
            return;
        }
        const QUrl url(args[0].toString(), QUrl::StrictMode);
        // A file: URI may name a host, and then the path belongs to another machine; with the host
        // left out it means this one.
        if (!url.isValid() || !url.isLocalFile() || !url.host().isEmpty()) {
            refuse(message, QDBusError::InvalidArgs,
                   QStringLiteral("only file: URIs of this machine are opened"));
            return;
        }
        const QString path = url.toLocalFile();
        // A relative one would be looked up in the player's own folder,
        // which is not the caller's.
        if (!QDir::isAbsolutePath(path)) {
            refuse(message, QDBusError::InvalidArgs,
                   QStringLiteral("only absolute file: URIs are opened"));
            return;
        }
        // A folder or a missing path is turned away here with its own message, before the program
        // is asked to open anything.
        if (!QFileInfo(path).isFile()) {
            refuse(message, QDBusError::InvalidArgs, QStringLiteral("no such file: %1").arg(path));
            return;
        }
        // The path goes over as UTF-8, the encoding metadata() assumes when it reads the path back
        // from the state.
        if (!requests.openFile(path.toStdString())) {
            refuse(message, QDBusError::Failed, QStringLiteral("the file could not be opened"));
            return;
        }
        reply(message);
        refresh();
    } else {
        refuse(message, QDBusError::UnknownMethod, QStringLiteral("no method %1").arg(member));
    }
}

bool PlayerObject::handleMessage(const QDBusMessage &message, const QDBusConnection &)
{
    // False hands the message back to Qt, which answers the standard introspection call itself
    // with the text from introspect().
    if (message.type() != QDBusMessage::MethodCallMessage || message.path() != OBJECT_PATH)
        return false;
    // Comes before any look at the interface or member, so it covers every call to this object and
    // the handlers need not repeat it.
    if (std::ranges::any_of(message.arguments(),
                            [](const QVariant &v) { return hasOverlongString(v); })) {
        refuse(
            message, QDBusError::InvalidArgs,
            QStringLiteral("a string argument is longer than %1 bytes").arg(MAX_STRING_ARGUMENT));
        return true;
    }
    const QString interface = message.interface();
    const QString member = message.member();
    if (interface == PROPERTIES_INTERFACE) {
        const QVariantList args = message.arguments();
        if (member == QLatin1String("Get")) {
            if (message.signature() != QLatin1String("ss")) {
                refuse(message, QDBusError::InvalidArgs, QStringLiteral("Get takes (ss)"));
                return true;
            }
            // Get's result is declared as a variant, so the value is wrapped in a QDBusVariant for
            // the reply; sent bare, it would arrive with its own type.
            const auto v = property(args[0].toString(), args[1].toString());
            if (!v)
                refuse(message, QDBusError::UnknownProperty,
                       QStringLiteral("no property %1").arg(args[1].toString()));
            else
                reply(message, {QVariant::fromValue(QDBusVariant(*v))});
            return true;
        }
        if (member == QLatin1String("GetAll")) {
            if (message.signature() != QLatin1String("s")) {
                refuse(message, QDBusError::InvalidArgs, QStringLiteral("GetAll takes (s)"));
                return true;
            }
            reply(message, {allProperties(args[0].toString())});
            return true;
        }
        if (member == QLatin1String("Set")) {
            handleSet(message);
            return true;
        }
        refuse(message, QDBusError::UnknownMethod, QStringLiteral("no method %1").arg(member));
        return true;
    }
    if (interface == ROOT_INTERFACE) {
        if (!message.signature().isEmpty()) {
            refuse(message, QDBusError::InvalidArgs,
                   QStringLiteral("%1 takes no arguments").arg(member));
        } else if (member == QLatin1String("Raise")) {
            requests.raise();
            reply(message);
        } else if (member == QLatin1String("Quit")) {
            // The reply goes out before the program is asked to quit, since quitting may take the
            // connection down through stop() and the caller would be left waiting.
            reply(message);
            requests.quit();
        } else {
            refuse(message, QDBusError::UnknownMethod, QStringLiteral("no method %1").arg(member));
        }
        return true;
    }
    // D-Bus lets a caller leave out the interface. Such a call is taken as one for the player
    // interface.
    if (interface == PLAYER_INTERFACE || interface.isEmpty()) {
        handlePlayerCall(message);
        return true;
    }
    return false;
}

void PlayerObject::takeState(State state)
{
    QVariantMap changed;
    // The new state is in place before anything is compared, because property() and metadata()
    // read last: the signal must carry the new values. The old state lives on in before for the
    // comparisons.
    const State before = std::exchange(last, std::move(state));
    const State &now = last;
    const bool otherTrack = now.path != before.path || now.hasMedia != before.hasMedia;
    // Has to come before the metadata is noted below, as that includes the track id. Going from
    // track 3 to another file sends out metadata that already says track 4.
    if (otherTrack && now.hasMedia)
        ++trackNumber;
    // Takes the result of property() without testing it, so the name must be one the player
    // interface knows.
    auto note = [&](const char *name) {
        changed.insert(QString::fromLatin1(name),
                       *property(PLAYER_INTERFACE, QString::fromLatin1(name)));
    };
    if (now.status != before.status)
        note("PlaybackStatus");
    if (now.loop != before.loop)
        note("LoopStatus");
    if (now.rate != before.rate)
        note("Rate");
    if (now.minimumRate != before.minimumRate)
        note("MinimumRate");
    if (now.maximumRate != before.maximumRate)
        note("MaximumRate");
    if (now.volume != before.volume)
        note("Volume");
    // The length is part of the metadata, so a change of length in the same file sends the whole
    // map again, under the same track id.
    if (otherTrack || now.lengthMs != before.lengthMs)
        note("Metadata");
    if (now.hasMedia != before.hasMedia) {
        note("CanPlay");
        note("CanPause");
    }
    // Compares the derived condition and not its parts: a file whose length goes from 0 to 5000
    // becomes seekable though it was open all along, while a change from 5000 to 6000 alters
    // nothing here.
    if ((now.hasMedia && now.lengthMs > 0) != (before.hasMedia && before.lengthMs > 0))
        note("CanSeek");
    // A desktop that draws the position carries it on by the rate; a new
    // run (a repeat goes back to From) is a jump it must hear of.
    if (now.runNumber != before.runNumber && now.status == Status::Playing)
        tellSeeked();
    // Most refreshes end here without a message. The position is not among the values compared, so
    // playback moving on does not cause a signal.
    if (changed.isEmpty())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(OBJECT_PATH, PROPERTIES_INTERFACE,
                                                     QStringLiteral("PropertiesChanged"));
    // The last list names properties that changed without their values being sent. It is empty
    // because each changed value is in the map.
    signal << PLAYER_INTERFACE << changed << QStringList();
    connection.send(signal);
}

void PlayerObject::refresh()
{
    takeState(requests.state());
}

struct Service {
    // Null while the service is not running, which is what start(), refresh() and stop() test. Qt
    // is given only a plain pointer to the object, so it must be unregistered before it is
    // destroyed.
    std::unique_ptr<PlayerObject> object;
    // The name actually obtained, which may be the one with the process id, so that stop() gives
    // back the right one.
    QString name;
};

Service &service()
{
    static Service s;
    return s;
}

} // namespace

bool start(const Requests &requests)
{
    Service &s = service();
    // A second start leaves the running service alone and does not take up the new callbacks;
    // stop() has to come first for that.
    if (s.object)
        return true;
    const std::optional<QString> address = sessionBusAddress();
    if (!address)
        return false;
    QDBusConnection bus = QDBusConnection::connectToBus(*address, CONNECTION_NAME);
    if (!bus.isConnected()) {
        QDBusConnection::disconnectFromBus(CONNECTION_NAME);
        return false;
    }
    // The object is registered before the name is requested, so a client that sees the name appear
    // finds the object already answering. On a failure below, what was set up is undone and the
    // object goes away with this function.
    auto object = std::make_unique<PlayerObject>(requests, bus);
    if (!bus.registerVirtualObject(OBJECT_PATH, object.get(), QDBusConnection::SingleNode)) {
        QDBusConnection::disconnectFromBus(CONNECTION_NAME);
        return false;
    }
    // Another player of ours on this bus (another user's session shares
    // none): the interface's way is a name of one's own beside it.
    QString name = BUS_NAME;
    if (!bus.registerService(name)) {
        // Process 4242 would get the usual name followed by .instance4242, which is unique among
        // the processes on this machine. If this is refused too, the service does not start.
        name = BUS_NAME + QStringLiteral(".instance%1").arg(getpid());
        if (!bus.registerService(name)) {
            bus.unregisterObject(OBJECT_PATH);
            QDBusConnection::disconnectFromBus(CONNECTION_NAME);
            return false;
        }
    }
    s.object = std::move(object);
    s.name = name;
    return true;
}

void refresh()
{
    // Does nothing before start(), after a start() that failed, or after stop(), so the program
    // can call it without keeping track.
    if (service().object)
        service().object->refresh();
}

void stop()
{
    Service &s = service();
    if (!s.object)
        return;
    QDBusConnection bus(CONNECTION_NAME);
    // The name goes first, so that clients stop finding the player, then the object is taken off
    // the bus, and only then is it destroyed, as Qt must not be left with a pointer to it. The
    // connection, which all these steps need, is closed last.
    bus.unregisterService(s.name);
    bus.unregisterObject(OBJECT_PATH);
    s.object.reset();
    QDBusConnection::disconnectFromBus(CONNECTION_NAME);
}

} // namespace mpris
