/*
 * Writes and reads the schema, channel and metadata records. Each put wraps the fields in an
 * opcode and a length that is patched once the content is known. Each read takes the content
 * fields in the same order the put wrote them.
 */
#include "mcap_records.h"

namespace formats::mcap {

std::string atByte(std::uint64_t offset) {
    // Gives the form error messages use to point at a position in a file.
    return "at byte " + std::to_string(offset);
}

void putSchema(Bytes& b, const Schema& s) {
    putRecord(b, kSchema, [&] {
        put16(b, s.id);
        putString(b, s.name);
        putString(b, s.encoding);
        putString(b, s.data);
    });
}

Schema readSchema(Cursor& c) {
    Schema s;
    s.id = c.u16();
    s.name = c.string();
    s.encoding = c.string();
    // Schema data uses the same uint32 length framing that putString writes.
    s.data = std::string(c.bytes(c.u32()));
    return s;
}

void putChannel(Bytes& b, const Channel& ch) {
    putRecord(b, kChannel, [&] {
        put16(b, ch.id);
        put16(b, ch.schemaId);
        putString(b, ch.topic);
        putString(b, ch.messageEncoding);
        putStringMap(b, ch.metadata);
    });
}

Channel readChannel(Cursor& c) {
    Channel ch;
    ch.id = c.u16();
    ch.schemaId = c.u16();
    ch.topic = c.string();
    ch.messageEncoding = c.string();
    ch.metadata = c.stringMap();
    return ch;
}

void putMetadata(Bytes& b, const Metadata& m) {
    putRecord(b, kMetadata, [&] {
        putString(b, m.name);
        putStringMap(b, m.entries);
    });
}

Metadata readMetadata(Cursor& c) {
    Metadata m;
    m.name = c.string();
    m.entries = c.stringMap();
    return m;
}

}  // namespace formats::mcap
