#!/usr/bin/python3
"""A standard Modbus device of pymodbus, a peer the project did not write,
with pymodbus's default map: every table of unit 1 holds wire addresses
0..65534, counted from 0 as the request's address field carries them.

    pymodbus_device.py tcp SEED...
    pymodbus_device.py rtu LINK SEED...

SEED is TABLE:WIRE_ADDRESS=VALUE, TABLE one of coil, di, ir, hr.

tcp serves Modbus TCP on a free port of the loopback and prints
"listening on 127.0.0.1:PORT". rtu serves Modbus RTU (19200 baud; a pty has
no parity to set, so the master's is not checked) on a
pseudo-terminal whose other end it links at LINK, and prints
"listening on LINK": the two ends are two ptys whose master sides this
script joins, as a null-modem cable joins two serial ports. On SIGTERM it
prints "TABLE WIRE_ADDRESS VALUE" for every non-zero cell and exits 0.
"""

import asyncio
import os
import signal
import sys
import tty

from pymodbus.datastore import ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartAsyncSerialServer
from pymodbus.transaction import ModbusRtuFramer

from pymodbus_tcp_server import serve_tcp

UNIT = 1
# The function codes pymodbus's context takes for each table.
TABLES = {"coil": 1, "di": 2, "hr": 3, "ir": 4}
# pymodbus's default map holds 65536 cells from index 0, and without
# zero_mode a request's address a reads index a + 1: wire addresses 0..65534.
LAST = 65534


def seed(slave, text):
    table, rest = text.split(":")
    address, value = rest.split("=")
    slave.setValues(TABLES[table], int(address), [int(value, 0)])


def dump(slave):
    for name, code in TABLES.items():
        for address, value in enumerate(slave.getValues(code, 0, LAST + 1)):
            if value:
                print(f"{name} {address} {int(value)}", flush=True)


def pty_pair(link):
    """Two ptys joined at their master sides; LINK names the second's slave."""
    ends = []
    for _ in range(2):
        master, slave = os.openpty()
        tty.setraw(master)
        ends.append((master, os.ttyname(slave), slave))
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(ends[1][1], link)
    return ends


def join(loop, ends):
    masters = [ends[0][0], ends[1][0]]

    def relay(source, sink):
        try:
            data = os.read(source, 4096)
        except OSError:  # the other side is closed for now
            return
        view = memoryview(data)
        while view:
            view = view[os.write(sink, view):]

    loop.add_reader(masters[0], relay, masters[0], masters[1])
    loop.add_reader(masters[1], relay, masters[1], masters[0])


async def main(argv):
    mode = argv[0]
    slave = ModbusSlaveContext()
    context = ModbusServerContext(slaves={UNIT: slave}, single=False)
    loop = asyncio.get_running_loop()
    if mode == "tcp":
        for s in argv[1:]:
            seed(slave, s)
        _, serving = await serve_tcp(context)
    else:
        link = argv[1]
        for s in argv[2:]:
            seed(slave, s)
        ends = pty_pair(link)
        join(loop, ends)
        server = await StartAsyncSerialServer(context=context, framer=ModbusRtuFramer,
                                              port=ends[0][1], baudrate=19200, parity="N",
                                              stopbits=1, bytesize=8, defer_start=True)
        serving = asyncio.create_task(server.start())
        await asyncio.sleep(0.2)
        print(f"listening on {link}", flush=True)

    stop = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    await stop.wait()
    dump(slave)
    serving.cancel()
    if mode != "tcp":
        os.unlink(argv[1])


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1:]))
