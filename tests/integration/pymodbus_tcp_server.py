#!/usr/bin/python3
"""A Modbus TCP server of pymodbus, a peer the project did not write.

    pymodbus_tcp_server.py UNIT WIRE_ADDRESS=VALUE[,VALUE...] ...

Serves holding registers of one unit on a free port of the loopback, in
pymodbus's zero mode: a request's address field is the register's index in
the data block, so the registers sit at the wire addresses given. Prints
"listening on 127.0.0.1:PORT" once it accepts connections; on SIGTERM prints
"hr WIRE_ADDRESS VALUE" for every non-zero register and exits 0.
"""

import asyncio
import signal
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server import StartAsyncTcpServer

# Wire addresses served: reference numbers from 40001, as the driver sends them.
FIRST = 40001
COUNT = 400


async def serve_tcp(context):
    """Serves `context` on a free port of the loopback and says which, once
    connections are accepted; the server and the task that serves it."""
    server = await StartAsyncTcpServer(context=context, address=("127.0.0.1", 0),
                                       defer_start=True)
    serving = asyncio.create_task(server.serve_forever())
    await server.serving
    port = server.server.sockets[0].getsockname()[1]
    print(f"listening on 127.0.0.1:{port}", flush=True)
    return server, serving


async def main(unit, seeds):
    block = ModbusSequentialDataBlock(FIRST, [0] * COUNT)
    for address, values in seeds:
        block.setValues(address, values)
    slave = ModbusSlaveContext(hr=block, zero_mode=True)
    server, serving = await serve_tcp(ModbusServerContext(slaves={unit: slave}, single=False))

    stop = asyncio.Event()
    asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, stop.set)
    await stop.wait()
    for i, value in enumerate(block.getValues(FIRST, COUNT)):
        if value:
            print(f"hr {FIRST + i} {value}", flush=True)
    serving.cancel()
    await server.shutdown()


def seed(text):
    address, values = text.split("=")
    return int(address), [int(v, 0) for v in values.split(",")]


if __name__ == "__main__":
    asyncio.run(main(int(sys.argv[1]), [seed(s) for s in sys.argv[2:]]))
