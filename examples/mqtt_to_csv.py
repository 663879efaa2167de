#!/usr/bin/env python3
"""Saves one tracker's samples, as tracker_bridge publishes them, to CSV.

usage: mqtt_to_csv.py --topic TOPIC --out FILE [--host HOST] [--port PORT]
                      [--username NAME] [--cafile FILE] [--count N]

TOPIC is the tracker's sample topic, for example
quorvane/lab-pc/QV00001/imu (the bridge percent-encodes host names and ids:
"QV 1" is QV%201). The password comes from QUORVANE_MQTT_PASSWORD, never from
the command line. It stops after N samples (default: at Ctrl-C).

The bridge publishes JSON: one object per sample, or an array of them with
--batch. After the bridge reconnects to the broker it sends again what the
broker had not confirmed, so a sample may come twice: one whose seq is not
above the last one's is skipped. A bridge started again counts seq from 0
anew under a new run id ("run", the last column): a sample of another run
than the last one's starts the order over.

Written for paho-mqtt 1.x (Debian 12's python3-paho-mqtt 1.6) and its
callback API.
"""
import argparse
import csv
import json
import os
import ssl
import sys

import paho.mqtt.client as mqtt

COLUMNS = ["seq", "ticks", "raw_ticks", "reconnects", "time", "host_time",
           "acc_x", "acc_y", "acc_z", "gyr_x", "gyr_y", "gyr_z",
           "mag_x", "mag_y", "mag_z", "quat_w", "quat_x", "quat_y", "quat_z",
           "temperature", "run"]


def row(sample):
    values = [sample.get(k) for k in COLUMNS[:6]]
    for name, n in (("acc", 3), ("gyr", 3), ("mag", 3), ("quat", 4)):
        values += list(sample.get(name) or [None] * n)
    values.append(sample.get("temperature"))
    values.append(sample.get("run"))
    # repr keeps every digit the bridge wrote; None (JSON null) stays empty.
    return ["" if v is None else repr(v) for v in values]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="localhost")
    parser.add_argument("--port", type=int, default=1883)
    parser.add_argument("--username")
    parser.add_argument("--cafile", help="CA certificates: connect with TLS")
    parser.add_argument("--topic", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--count", type=int, default=0)
    args = parser.parse_args()

    out = open(args.out, "w", newline="")
    writer = csv.writer(out)
    writer.writerow(COLUMNS)
    state = {"written": 0, "run": None, "last_seq": -1, "error": None}

    def on_connect(client, userdata, flags, rc):
        if rc != 0:
            state["error"] = "the broker refused the connection: " + mqtt.connack_string(rc)
            client.disconnect()
            return
        client.subscribe(args.topic, qos=0)

    def on_message(client, userdata, message):
        if args.count and state["written"] >= args.count:
            return  # read in the same round as the last one wanted
        try:
            decoded = json.loads(message.payload)
        except ValueError:
            print("skipped a message that is not JSON", file=sys.stderr)
            return
        for sample in decoded if isinstance(decoded, list) else [decoded]:
            if sample.get("run") != state["run"]:
                state["run"] = sample.get("run")  # the bridge started again
                state["last_seq"] = -1
            if sample.get("seq", -1) <= state["last_seq"]:
                continue  # sent again after a reconnect
            state["last_seq"] = sample["seq"]
            writer.writerow(row(sample))
            state["written"] += 1
            if args.count and state["written"] >= args.count:
                client.disconnect()
                return

    client = mqtt.Client()
    if args.username:
        client.username_pw_set(args.username, os.environ.get("QUORVANE_MQTT_PASSWORD"))
    if args.cafile:
        client.tls_set(ca_certs=args.cafile, tls_version=ssl.PROTOCOL_TLS_CLIENT)
    client.on_connect = on_connect
    client.on_message = on_message
    client.connect(args.host, args.port, keepalive=30)
    try:
        client.loop_forever()
    except KeyboardInterrupt:
        pass
    out.close()
    if state["error"]:
        print(state["error"], file=sys.stderr)
        return 1
    print(f"{state['written']} samples to {args.out}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
