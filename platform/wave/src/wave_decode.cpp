// Stored wave formats: which ones play directly, and the decoding of the
// rest through the codec module.
#include "platform/wave/src/wave_decode.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/bytes.h"
#include "platform/core/regular_file.h"
#include "platform/wave/decoded_file.h"
#include "platform/wave/src/codec_module.h"
#include "platform/wave/src/decoded_plain.h"
#include "platform/wave/src/module_loader.h"

namespace wave {
namespace {

constexpr uint16_t MAX_CHANNELS = 32;
constexpr const char *CODEC_MODULE = "lumeta-codecs.so";
// The GUID suffix shared by every SubFormat that stands for a plain tag.
constexpr uint8_t GUID_TAIL[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                   0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Fields are read at fixed little-endian offsets, so the size check has to come first. On true,
// f->tag is the resolved tag and never WAVE_FORMAT_EXTENSIBLE, and channels, rate and blockAlign
// are not 0. On false, *f may be partly filled.
bool parseRaw(std::span<const uint8_t> chunk, RawFormat *f)
{
    if (chunk.size() < WAVEFORMAT_SIZE)
        return false;
    const uint8_t *p = chunk.data();
    f->tag = readLe16(p);
    f->channels = readLe16(p + 2);
    f->rate = readLe32(p + 4);
    f->avgBytes = readLe32(p + 8);
    f->blockAlign = readLe16(p + 12);
    // A chunk too short for this field gets 0, which planFormat takes as "not stated" for PCM.
    f->bits = chunk.size() >= 16 ? readLe16(p + 14) : 0;
    if (chunk.size() >= 18) {
        const size_t cb = readLe16(p + 16);
        // The chunk's own count of extra bytes may exceed what follows it, so it is cut to what is
        // there: a count of 22 in a 30-byte chunk gives 12 bytes.
        f->extra = chunk.subspan(18, std::min(cb, chunk.size() - 18));
    }
    // planFormat divides by channels, and positions are counted in blocks of blockAlign, so a zero
    // in either must stop here.
    if (f->channels == 0 || f->channels > MAX_CHANNELS || f->rate == 0 || f->blockAlign == 0)
        return false;
    if (f->tag == WAVE_FORMAT_EXTENSIBLE) {
        // wValidBitsPerSample, dwChannelMask, then the SubFormat GUID.
        if (f->extra.size() < 22 || std::memcmp(f->extra.data() + 10, GUID_TAIL, 12) != 0)
            return false;
        // The extra bytes hold 2 of valid bits, 4 of channel mask, then the 16-byte GUID from
        // offset 6. Its first 4 bytes are the plain tag and the other 12 were compared above, so
        // 22 bytes are needed in all. A sub-format that is again the extensible tag is refused, as
        // nothing would resolve it further.
        const uint32_t sub = readLe32(f->extra.data() + 6);
        if (sub > 0xFFFF || sub == WAVE_FORMAT_EXTENSIBLE)
            return false;
        f->tag = static_cast<uint16_t>(sub);
        // The extra bytes belonged to the extensible wrapper; a codec must not take them for its
        // own setup data.
        f->extra = {};
    }
    return true;
}

// Loaded once, on the first compressed format.
const CodecApi *codecs()
{
    // A static local is set up once even when threads race to it. A failed load is kept as null
    // too, so it is not tried again and its message is not repeated.
    static const CodecApi *const api = loadModuleApi<CodecApi>(
        CODEC_MODULE, "lumetaCodecApi", "compressed wave formats cannot play");
    return api;
}

SampleFormat fromCodec(CodecSample s)
{
    switch (s) {
    case CodecSample::U8:
        return SampleFormat::U8;
    case CodecSample::S16:
        return SampleFormat::S16;
    case CodecSample::S32:
        return SampleFormat::S32;
    case CodecSample::F32:
        return SampleFormat::F32;
    }
    return SampleFormat::S16;
}

} // namespace

struct Decoder {
    const CodecApi *api = nullptr;
    void *handle = nullptr;
};

// The handle is null when openDecoder gave up after making the Decoder; then there is nothing to
// close in the module. Otherwise it is closed before the Decoder that holds the table goes.
void DecoderDeleter::operator()(Decoder *d) const
{
    if (!d)
        return;
    if (d->handle)
        d->api->close(d->handle);
    delete d;
}

// The common fields are filled in before the route is known, so after false the plan may hold a
// mix of new and old values and is not to be used. PCM and float are settled from the chunk alone;
// only other tags load the codec module.
bool planFormat(std::span<const uint8_t> fmtChunk, FormatPlan *plan)
{
    RawFormat f;
    if (!parseRaw(fmtChunk, &f))
        return false;
    plan->formatTag = f.tag;
    plan->blockAlign = f.blockAlign;
    plan->avgBytesPerSec = f.avgBytes;
    plan->pcm.channels = f.channels;
    plan->pcm.rate = f.rate;
    if (f.tag == WAVE_FORMAT_PCM) {
        if (f.blockAlign % f.channels != 0)
            return false;
        // The container width decides; fewer valid bits play as they are.
        static constexpr SampleFormat BY_WIDTH[] = {SampleFormat::U8, SampleFormat::S16,
                                                    SampleFormat::S24, SampleFormat::S32};
        // Bytes per sample of one channel: a block of 6 for 2 channels gives 3, hence S24. With a
        // width of 4, 24 valid bits pass and play as S32; with a width of 2 they are refused.
        const unsigned width = f.blockAlign / f.channels;
        if (width < 1 || width > 4 || (f.bits != 0 && f.bits > width * 8))
            return false;
        plan->route = Route::Direct;
        plan->pcm.sample = BY_WIDTH[width - 1];
        return true;
    }
    if (f.tag == WAVE_FORMAT_IEEE_FLOAT) {
        // The block size alone tells the two widths apart: for 2 channels, 8 bytes means 32-bit
        // and 16 means 64-bit. Both plan F32, since narrowFloat64 halves the samples, while
        // plan->blockAlign stays at the source's 16 so that positions still count source bytes.
        if (f.blockAlign == 4u * f.channels) {
            plan->route = Route::Direct;
        } else if (f.blockAlign == 8u * f.channels) {
            plan->route = Route::Float64;
        } else {
            return false;
        }
        plan->pcm.sample = SampleFormat::F32;
        return true;
    }
    const CodecApi *api = codecs();
    CodecSample sample = CodecSample::S16;
    if (!api || !api->probe(f, &sample))
        return false;
    plan->pcm.sample = fromCodec(sample);
    plan->route = Route::Decoded;
    return true;
}

// Takes the same chunk the plan was made from and parses it again, because the plan keeps only
// part of what the codec's open needs. Null for a plan that is not Decoded, without the module, or
// when the codec refuses.
DecoderPtr openDecoder(std::span<const uint8_t> fmtChunk, const FormatPlan &plan)
{
    RawFormat f;
    const CodecApi *api = codecs();
    if (plan.route != Route::Decoded || !api || !parseRaw(fmtChunk, &f))
        return nullptr;
    DecoderPtr d(new Decoder);
    d->api = api;
    d->handle = api->open(f);
    if (!d->handle)
        return nullptr;
    return d;
}

bool decode(Decoder &d, const uint8_t *bytes, size_t size, std::vector<uint8_t> *out)
{
    return d.api->decode(d.handle, bytes, size, out);
}

void resetDecoder(Decoder &d)
{
    d.api->reset(d.handle);
}

// Appends after what out already holds. Bytes short of a whole double are dropped: 20 bytes give 2
// values, so 8 bytes are added. The copies go through memcpy because neither buffer is sure to be
// aligned for its type.
void narrowFloat64(const uint8_t *bytes, size_t size, std::vector<uint8_t> *out)
{
    const size_t n = size / 8;
    const size_t at = out->size();
    out->resize(at + n * 4);
    for (size_t i = 0; i < n; ++i) {
        double v;
        std::memcpy(&v, bytes + i * 8, 8);
        const float f = static_cast<float>(v);
        std::memcpy(out->data() + at + i * 4, &f, 4);
    }
}

namespace {

// Owns the module's file handle from construction and closes it once, through the table that
// opened it. The handle must not be null.
class ModuleFile final : public DecodedFile {
  public:
    ModuleFile(const CodecApi *api, void *handle, const FileInfo &info)
        : api_(api), handle_(handle), info_(info)
    {
    }
    ~ModuleFile() override { api_->closeFile(handle_); }
    DecodedFormat format() const override { return {info_.rate, info_.channels}; }
    uint64_t lengthFrames() const override { return info_.frames; }
    const char *codecName() const override { return info_.codecName; }
    bool seekFrame(uint64_t frame) override { return api_->seekFile(handle_, frame); }
    int64_t read(int16_t *out, size_t frames) override
    {
        return api_->readFile(handle_, out, frames);
    }

  private:
    const CodecApi *api_;
    void *handle_;
    FileInfo info_;
};

} // namespace

namespace {

// Through the codec module; the file has been checked to be a regular
// file with something in it.
std::unique_ptr<DecodedFile> openModuleFile(const char *path, DecodeError *error)
{
    const CodecApi *api = codecs();
    if (!api) {
        *error = DecodeError::NoCodecs;
        return nullptr;
    }
    FileInfo info;
    bool invalid = false;
    void *handle = api->openFile(path, &info, &invalid);
    if (!handle) {
        // Opened but not decodable, or gone between the check and the open.
        *error = invalid || access(path, F_OK) == 0 ? DecodeError::Invalid : DecodeError::NotFound;
        return nullptr;
    }
    *error = DecodeError::None;
    return std::make_unique<ModuleFile>(api, handle, info);
}

// The file's first bytes, as many as it has up to 4.
std::string headOf(const char *path)
{
    // Any failure gives an empty or shorter string, which matches none of the signatures tested by
    // openDecodedFile unless enough bytes were read, so the file goes on to the codec module.
    char head[4] = {};
    const int fd = openRegularFile(path);
    if (fd < 0)
        return {};
    const ssize_t n = ::read(fd, head, sizeof head);
    close(fd);
    return std::string(head, n > 0 ? static_cast<size_t>(n) : 0);
}

} // namespace

// On null, *error says why; on success it is None.
std::unique_ptr<DecodedFile> openDecodedFile(const char *path, DecodeError *error)
{
    struct stat st;
    if (!path || stat(path, &st) != 0) {
        *error = DecodeError::NotFound;
        return nullptr;
    }
    // Keeps folders, pipes and devices from being opened at all, and meets the condition
    // openModuleFile relies on.
    if (!S_ISREG(st.st_mode) || st.st_size == 0) {
        *error = DecodeError::Invalid;
        return nullptr;
    }
    // Plain FLAC and MP3 files, the common cases, need no codec module.
    const std::string head = headOf(path);
    // The head is only a hint: a first byte of 0xFF begins an MPEG frame but can begin other data
    // too. When the chosen reader gives null, the file still gets its try in the codec module,
    // which then sets the error.
    std::unique_ptr<DecodedFile> plain;
    if (head == "fLaC")
        plain = openFlacFile(path, openModuleFile);
    else if (head.starts_with("ID3") || head.starts_with('\xFF'))
        plain = openMp3File(path, openModuleFile);
    if (plain) {
        *error = DecodeError::None;
        return plain;
    }
    return openModuleFile(path, error);
}

} // namespace wave
