// The independent check of an MCAP file: reads it with the MCAP reader
// published on npm (@mcap/core), both front to back (validating the chunk
// CRCs) and through its summary (validating the summary CRC, the chunk
// indexes and the message indexes), checks the data section CRC and the
// statistics, and decodes every message through the schema text stored in
// the file (@foxglove/rosmsg, then @foxglove/rosmsg2-serialization). Nothing
// here knows how our writer lays a file out: it stands in for the tools that
// open recordings (ros2 bag, Foxglove, PlotJuggler).
//
// usage: node check_mcap.mjs FILE
// Prints, in file order, one line per metadata record and per message:
//   #metadata<TAB>name<TAB>key=value;key=value...
//   topic<TAB>logTime<TAB>sequence<TAB>key=value;key=value...
// with the message's fields flattened (header.stamp.sec,
// orientation_covariance.0, ...), numbers as String() prints them (they read
// back exactly; -0 keeps its sign) and 64-bit integers in decimal; then
// "ok <messages> <chunks>".
// Anything wrong: a line on stderr and exit status 1.
//
// The packages are looked up in QUORVANE_NODE_DIR (where ./run test installs
// them, build/node below the source tree when unset).
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const nodeDir = process.env.QUORVANE_NODE_DIR || path.join(here, "..", "..", "build", "node");
const require = createRequire(path.join(nodeDir, "package.json"));

const file = process.argv[2];
function fail(message) {
  process.stderr.write(`check_mcap: ${file}: ${message}\n`);
  process.exit(1);
}
if (process.argv.length !== 3) {
  process.stderr.write("usage: node check_mcap.mjs FILE\n");
  process.exit(2);
}

let mcap, crc, rosmsg, rosmsg2;
try {
  mcap = require("@mcap/core");
  crc = require("@foxglove/crc");
  rosmsg = require("@foxglove/rosmsg");
  rosmsg2 = require("@foxglove/rosmsg2-serialization");
} catch (e) {
  process.stderr.write(`check_mcap: the npm packages are not installed in ${nodeDir} (${e.message.split("\n")[0]})\n`);
  process.exit(3);
}

// A message's identity across the two readers.
const keyOf = (m) =>
  `${m.channelId}/${m.sequence}/${m.logTime}/${m.publishTime}/${Buffer.from(m.data).toString("hex")}`;

// key=value pairs of a decoded message, nested fields and array elements
// joined by dots.
function flatten(value, prefix, out) {
  if (typeof value === "number") {
    // String(-0) is "0": the sign is kept, so every value reads back exactly.
    out.push(`${prefix}=${Object.is(value, -0) ? "-0" : String(value)}`);
  } else if (typeof value === "bigint" || typeof value === "boolean") {
    out.push(`${prefix}=${String(value)}`);
  } else if (typeof value === "string") {
    out.push(`${prefix}=${value}`);
  } else if (Array.isArray(value) || ArrayBuffer.isView(value)) {
    for (let i = 0; i < value.length; i++) flatten(value[i], prefix ? `${prefix}.${i}` : `${i}`, out);
  } else if (value && typeof value === "object") {
    for (const [k, v] of Object.entries(value)) flatten(v, prefix ? `${prefix}.${k}` : k, out);
  } else {
    out.push(`${prefix}=${String(value)}`);
  }
  return out;
}

async function main() {
  let bytes;
  try {
    bytes = readFileSync(file);
  } catch (e) {
    fail(`cannot read: ${e.message}`);
  }

  // Front to back, with the chunk CRCs checked.
  const stream = new mcap.McapStreamReader({ validateCrcs: true, includeChunks: true });
  stream.append(bytes);
  const streamed = [];
  const schemas = new Map();
  const channels = new Map();
  const metadata = [];
  const order = []; // metadata and messages as the file holds them
  let dataEnd, footer, statistics;
  let chunkIndexCount = 0;
  // Each chunk as met front to back, with its messages and the entries of
  // the message indexes after it.
  const chunks = [];
  let chunk;
  const closeChunk = () => {
    if (!chunk) return;
    const where = `chunk ${chunks.length} (log times ${chunk.record.messageStartTime}..${chunk.record.messageEndTime})`;
    const held = chunk.messages.map((m) => `${m.channelId}/${m.logTime}`).sort();
    const indexed = chunk.indexEntries.sort();
    if (held.join() !== indexed.join())
      fail(`${where}: its message indexes list ${indexed.length} messages by channel and log time, it holds ${held.length} that differ`);
    if (chunk.messages.length > 0) {
      const times = chunk.messages.map((m) => m.logTime);
      const min = times.reduce((x, y) => (y < x ? y : x));
      const max = times.reduce((x, y) => (y > x ? y : x));
      if (chunk.record.messageStartTime !== min || chunk.record.messageEndTime !== max)
        fail(`${where}: its messages span ${min}..${max}`);
    }
    chunks.push(chunk.record);
    chunk = undefined;
  };
  for (;;) {
    let record;
    try {
      record = stream.nextRecord();
    } catch (e) {
      fail(`front-to-back read: ${e.message}`);
    }
    if (!record) break;
    switch (record.type) {
      case "Schema":
        schemas.set(record.id, record);
        break;
      case "Channel":
        channels.set(record.id, record);
        break;
      case "Chunk":
        closeChunk();
        chunk = { record, messages: [], indexEntries: [] };
        break;
      case "MessageIndex":
        if (!chunk) fail("a message index before any chunk");
        for (const [logTime] of record.records) chunk.indexEntries.push(`${record.channelId}/${logTime}`);
        break;
      case "Message":
        if (!dataEnd) {
          streamed.push(record);
          order.push(record);
          if (!chunk) fail(`message ${record.sequence} on channel ${record.channelId} is outside any chunk: the index can't find it`);
          chunk.messages.push(record);
        }
        break;
      case "Metadata":
        metadata.push(record);
        order.push(record);
        break;
      case "DataEnd":
        closeChunk();
        dataEnd = record;
        break;
      case "Statistics":
        statistics = record;
        break;
      case "ChunkIndex":
        chunkIndexCount++;
        break;
      case "Footer":
        footer = record;
        break;
    }
  }
  if (!stream.done()) fail(`the file ends early (${stream.bytesRemaining()} bytes of an incomplete record)`);
  if (!dataEnd) fail("no data end record");
  if (!footer) fail("no footer");

  // Through the summary: footer, summary CRC, chunk indexes, message indexes.
  const readable = {
    size: async () => BigInt(bytes.length),
    read: async (offset, length) => {
      if (offset + length > BigInt(bytes.length)) throw new Error(`read past the end at ${offset}`);
      return bytes.subarray(Number(offset), Number(offset + length));
    },
  };
  let indexed;
  try {
    indexed = await mcap.McapIndexedReader.Initialize({ readable });
  } catch (e) {
    fail(`indexed read: ${e.message}`);
  }
  if (indexed.dataSectionCrc !== undefined) {
    const actual = crc.crc32(bytes.subarray(0, Number(indexed.dataEndOffset)));
    if (actual !== indexed.dataSectionCrc)
      fail(`data section CRC ${actual} does not match the data end's ${indexed.dataSectionCrc}`);
  } else {
    fail("the data end carries no data section CRC");
  }
  const viaIndex = [];
  try {
    for await (const m of indexed.readMessages({ validateCrcs: true })) viaIndex.push(m);
  } catch (e) {
    fail(`indexed read of the messages: ${e.message}`);
  }

  // Both readers must see the same messages.
  const a = streamed.map(keyOf).sort();
  const b = viaIndex.map(keyOf).sort();
  if (a.length !== b.length)
    fail(`${a.length} messages front to back but ${b.length} through the index`);
  for (let i = 0; i < a.length; i++)
    if (a[i] !== b[i]) fail(`front to back and through the index differ: ${a[i]} vs ${b[i]}`);

  // Each chunk index points at a chunk and at one message index per
  // channel in it, with exactly the chunk's messages.
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const opcodeAt = (offset) => bytes[Number(offset)];
  const recordLength = (offset) => 9n + view.getBigUint64(Number(offset) + 1, true);
  for (const ci of indexed.chunkIndexes) {
    if (opcodeAt(ci.chunkStartOffset) !== mcap.Opcode.CHUNK)
      fail(`chunk index: no chunk at byte ${ci.chunkStartOffset}`);
    if (recordLength(ci.chunkStartOffset) !== ci.chunkLength)
      fail(`chunk index: the chunk at byte ${ci.chunkStartOffset} is not ${ci.chunkLength} bytes long`);
    let indexBytes = 0n;
    for (const [channelId, offset] of ci.messageIndexOffsets) {
      // A message index starts with its channel id.
      if (opcodeAt(offset) !== mcap.Opcode.MESSAGE_INDEX || view.getUint16(Number(offset) + 9, true) !== channelId)
        fail(`chunk index: no message index of channel ${channelId} at byte ${offset}`);
      indexBytes += recordLength(offset);
    }
    if (indexBytes !== ci.messageIndexLength)
      fail(`chunk index at byte ${ci.chunkStartOffset}: message indexes are ${indexBytes} bytes, not ${ci.messageIndexLength}`);
  }
  if (chunkIndexCount !== indexed.chunkIndexes.length) fail("chunk index count differs between the readers");
  const byOffset = [...indexed.chunkIndexes].sort((x, y) => (x.chunkStartOffset < y.chunkStartOffset ? -1 : 1));
  if (byOffset.length !== chunks.length)
    fail(`the summary indexes ${byOffset.length} chunks, the file holds ${chunks.length}`);
  byOffset.forEach((ci, i) => {
    const c = chunks[i];
    if (ci.messageStartTime !== c.messageStartTime || ci.messageEndTime !== c.messageEndTime ||
        ci.uncompressedSize !== c.uncompressedSize || ci.compression !== c.compression)
      fail(`chunk index of the chunk at byte ${ci.chunkStartOffset} does not match the chunk`);
  });

  // The statistics agree with what is in the file.
  const stats = indexed.statistics ?? statistics;
  if (!stats) fail("no statistics record");
  if (stats.messageCount !== BigInt(streamed.length))
    fail(`statistics count ${stats.messageCount} messages, the file holds ${streamed.length}`);
  if (stats.chunkCount !== indexed.chunkIndexes.length)
    fail(`statistics count ${stats.chunkCount} chunks, the summary indexes ${indexed.chunkIndexes.length}`);
  if (stats.metadataCount !== metadata.length)
    fail(`statistics count ${stats.metadataCount} metadata records, the file holds ${metadata.length}`);
  const perChannel = new Map();
  for (const m of streamed) perChannel.set(m.channelId, (perChannel.get(m.channelId) ?? 0n) + 1n);
  for (const [id, count] of stats.channelMessageCounts)
    if ((perChannel.get(id) ?? 0n) !== count)
      fail(`statistics count ${count} messages on channel ${id}, the file holds ${perChannel.get(id) ?? 0n}`);
  if (streamed.length > 0) {
    const times = streamed.map((m) => m.logTime);
    const min = times.reduce((x, y) => (y < x ? y : x));
    const max = times.reduce((x, y) => (y > x ? y : x));
    if (stats.messageStartTime !== min || stats.messageEndTime !== max)
      fail(`statistics span ${stats.messageStartTime}..${stats.messageEndTime}, the messages ${min}..${max}`);
  }

  // Metadata through its index equals the metadata in the data section.
  const indexedMetadata = [];
  try {
    for await (const m of indexed.readMetadata()) indexedMetadata.push(m);
  } catch (e) {
    fail(`metadata through the index: ${e.message}`);
  }
  if (JSON.stringify(indexedMetadata.map((m) => [m.name, [...m.metadata]])) !==
      JSON.stringify(metadata.map((m) => [m.name, [...m.metadata]])))
    fail("metadata through the index differs from the metadata in the file");

  // Decode every message through its channel's schema text.
  const readers = new Map();
  const readerOf = (channelId) => {
    if (readers.has(channelId)) return readers.get(channelId);
    const channel = channels.get(channelId) ?? indexed.channelsById.get(channelId);
    if (!channel) fail(`a message on channel ${channelId}, which no channel record describes`);
    const schema = schemas.get(channel.schemaId) ?? indexed.schemasById.get(channel.schemaId);
    if (!schema) fail(`channel ${channel.topic} has no schema`);
    if (schema.encoding !== "ros2msg" || channel.messageEncoding !== "cdr")
      fail(`channel ${channel.topic}: schema encoding "${schema.encoding}" and message encoding "${channel.messageEncoding}" are not ROS 2 (ros2msg and cdr)`);
    let reader;
    try {
      const definitions = rosmsg.parse(new TextDecoder().decode(schema.data), { ros2: true });
      reader = new rosmsg2.MessageReader(definitions);
    } catch (e) {
      fail(`schema ${schema.name} does not parse: ${e.message}`);
    }
    const entry = { topic: channel.topic, reader };
    readers.set(channelId, entry);
    return entry;
  };

  const lines = [];
  for (const r of order) {
    if (r.type === "Metadata") {
      lines.push(`#metadata\t${r.name}\t${[...r.metadata].map(([k, v]) => `${k}=${v}`).join(";")}`);
      continue;
    }
    const { topic, reader } = readerOf(r.channelId);
    let decoded;
    try {
      decoded = reader.readMessage(r.data);
    } catch (e) {
      fail(`message ${r.sequence} on ${topic} does not decode: ${e.message}`);
    }
    lines.push(`${topic}\t${r.logTime}\t${r.sequence}\t${flatten(decoded, "", []).join(";")}`);
  }
  lines.push(`ok ${streamed.length} ${indexed.chunkIndexes.length}`);
  process.stdout.write(lines.join("\n") + "\n");
}

main().catch((e) => fail(e.stack ?? String(e)));
