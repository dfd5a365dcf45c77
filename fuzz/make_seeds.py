#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets (fuzz/corpus/<target>/).

Each seed is a small, readable scenario encoded in the byte layout that the
target's decoder reads (fuzz_support.h, *_fuzz.cpp): a polled block answered
correctly, a write echoed and retried, a one-shot read given up, the private
format, a broadcast, the alternate validation path, a multi-station drop, and
so on. The fuzzer mutates from there. Run it again after changing a decoder.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def u8(x):
    return bytes([x & 0xFF])


def i32(x):
    return struct.pack("<i", x)


def Int(x, lo, hi):
    """Input::Int: a selector below 12, then the value's offset from lo."""
    if x == 0 and not (lo <= 0 <= hi):
        return u8(12)
    if x == -1 and not (lo <= -1 <= hi):
        return u8(13)
    if not (lo <= x <= hi):
        return u8(15) + i32(x)
    off = x - lo
    out = u8(0) + struct.pack("<H", off & 0xFFFF)
    if hi - lo + 1 > 0x10000:
        out += u8(off >> 16)
    return out


def Bytes(data, max_len):
    assert len(data) < max_len
    return u8(len(data)) + bytes(data)


# ---------------------------------------------------------------- responses

def resp_header(multi=0, private=0, retry=0, callback=1, records=1, station=1, tag=0, cbtag=7):
    retry_sel = {0: 0, 1: 1, 2: 2, -1: 3}[retry]
    flags = multi | (private << 1) | (retry_sel << 2) | (callback << 4) | ((records - 1) << 5)
    return u8(flags) + u8(station) + u8(tag) + i32(cbtag)


def resp_record(kind, area, address, count, station=1, access=None, key=0, item=0,
                same_tag=True, tag=0, aux1=0, data=b""):
    """kind: 0 write (normal), 1 write (mode 1), 2 one-shot read (mode 1), 3 read block."""
    write = kind <= 1
    if access is None:
        access = 1 if write else 0
    out = u8(kind) + Int(key, -1, 13) + Int(item, -1, 3)
    out += Int(access, 1, 2) if write else Int(access, 0, 2)
    out += u8(0)  # frameFormat of the record, never read back
    out += u8(1) if same_tag else u8(0) + u8(tag)
    out += Int(area, -1, 7) + Int(address, 0, 70000) + Int(station, 0, 3)
    out += Int(count, 0, 300) + Int(aux1, -1, 1) + i32(0)
    out += Bytes(data, 64)
    return out


def answer_data(data):
    """CorrectAnswer: a pattern seed, then up to 16 data bytes with their length."""
    return u8(0x5A) + Bytes(data, 17)


# Answer modes of MakeAnswer (mode % 9).
CORRECT, FOREIGN, TRAILING, NOISE, NOTHING, SHORT, ANY_CRC, ANY, NULL_ARRAY = range(9)
# Fields a FOREIGN answer spoils: station, function, exception form, then the
# byte count of a read or echoed byte 2 + k of a write (k = field >> 2).
STATION, FUNCTION, EXCEPTION, ECHO = 0, 1, 2, 3


def answer(mode, data=b"", extra=b"", field=STATION):
    """MakeAnswer: the mode, the correct answer's data, then what the mode reads."""
    out = u8(mode) + answer_data(data)
    if mode == FOREIGN:
        out += u8(field) + (u8(0x04) if field != EXCEPTION else b"")  # the bits flipped
    elif mode == NOISE:
        out += struct.pack("<H", 4) + u8(0x10)  # which byte, and the bits flipped
    elif mode == SHORT:
        out += struct.pack("<H", 5)  # bytes that arrived
    elif mode in (TRAILING, ANY_CRC):
        out += Bytes(extra, 40)
    elif mode == ANY:
        out += Bytes(extra, 40) + Int(len(extra), -2, 300)
    return out


def resp_round(mode, data=b"", extra=b"", toggle_multi=False, new_tag=None, toggle_format=False,
               field=STATION):
    op = (0x08 if toggle_multi else 0) | (0x10 if new_tag is not None else 0)
    op |= 0x20 if toggle_format else 0
    out = u8(op)
    if toggle_multi:
        out += Int(1, 1, 2)
    if new_tag is not None:
        out += u8(new_tag)
    return out + answer(mode, data, extra, field)


def responses():
    return {
        "word_block_polled": resp_header() + resp_record(3, 4, 100, 2)
        + u8(2) + resp_round(CORRECT, b"\x12\x34\xAB\xCD") + resp_round(CORRECT, b"\x00\x01\x00\x02")
        + resp_round(TRAILING, b"\x55\x66\x77\x88", b"\x01\x03"),
        "bit_block_multi_station": resp_header(multi=1) + resp_record(3, 1, 16, 2, station=3)
        + u8(1) + resp_round(CORRECT, b"\xA5\x0F") + resp_round(SHORT),
        "write_echo_noise_retry": resp_header(retry=2) + resp_record(0, 4, 10, 2, data=b"\x34\x12\xCD\xAB")
        + u8(2) + resp_round(NOISE) + resp_round(CORRECT),
        "once_read_given_up": resp_header(retry=0, records=3)
        + resp_record(2, 3, 7, 1, key=3, item=1) + resp_record(2, 3, 8, 1, key=3, item=1)
        + resp_record(2, 4, 8, 1, key=4, item=1)
        + u8(2) + resp_round(NOTHING) + resp_round(CORRECT),
        "private_format_read": resp_header(private=1) + resp_record(3, 3, 0, 4)
        + u8(1) + resp_round(CORRECT, b"\x01\x02\x03\x04\x05\x06\x07\x08"),
        "broadcast_coil_write": resp_header() + resp_record(0, 1, 5, 1, station=0, data=b"\x01")
        + u8(0) + resp_round(NOTHING),
        "alternate_path_decodes": resp_header(records=2)
        + resp_record(3, 4, 300, 1, same_tag=False, tag=2, aux1=-1)
        + resp_record(3, 4, 301, 1, same_tag=False, tag=2, aux1=0)
        + u8(3) + resp_round(CORRECT, b"\xBE\xEF") + resp_round(CORRECT, b"\xCA\xFE")
        + resp_round(ANY_CRC, extra=b"\x01\x03\x02\x00\x2A\x00\x00"),
        "multi_station_drop": resp_header(multi=1, retry=-1, records=4)
        + resp_record(3, 4, 0, 1, station=2) + resp_record(0, 4, 1, 1, station=2, data=b"\x01\x00")
        + resp_record(0, 4, 2, 1, station=3, data=b"\x02\x00") + resp_record(2, 0, 8, 1, station=2)
        + u8(4) + resp_round(ANY, extra=b"\x02\x83\x02\x00\x00")
        + resp_round(CORRECT) + resp_round(NULL_ARRAY) + resp_round(CORRECT),
        # Late answers to other requests, each field in turn, every one
        # refused; the right answer after them is accepted.
        "foreign_answers_to_a_read": resp_header(retry=2) + resp_record(3, 4, 100, 2)
        + u8(5) + resp_round(FOREIGN, field=STATION) + resp_round(FOREIGN, field=FUNCTION)
        + resp_round(CORRECT, b"\x12\x34\xAB\xCD") + resp_round(FOREIGN, field=EXCEPTION)
        + resp_round(FOREIGN, field=ECHO) + resp_round(CORRECT, b"\x56\x78\x9A\xBC"),
        "foreign_answers_to_writes": resp_header(retry=2, records=2)
        + resp_record(0, 4, 10, 2, data=b"\x34\x12\xCD\xAB") + resp_record(0, 1, 5, 1, data=b"\x01")
        + u8(5) + resp_round(FOREIGN, field=ECHO) + resp_round(FOREIGN, field=ECHO | (3 << 2))
        + resp_round(CORRECT) + resp_round(FOREIGN, field=EXCEPTION)
        + resp_round(FOREIGN, field=ECHO | (2 << 2)) + resp_round(CORRECT),
        "private_answers_have_no_header_to_match": resp_header(private=1) + resp_record(3, 4, 0, 1)
        + u8(1) + resp_round(FOREIGN, field=STATION),
        "area_codes_out_of_range": resp_header(records=3)
        + resp_record(3, 7, 0, 1) + resp_record(0, 0, 0, 1, data=b"\x01")
        + resp_record(2, -1, 0, 1) + u8(2) + resp_round(CORRECT) + resp_round(CORRECT),
    }


# ----------------------------------------------------------- call sequences

def text_number(n):  # AddressText selector 0: a decimal number
    return u8(0) + Int(n, 0, 140000)


def text_bit(byte, bit):  # selector 1: "byte.bit"
    return u8(1) + Int(byte, 0, 8200) + Int(bit, 0, 9)


def text_raw(s):  # selector 2: Latin-1 bytes
    return u8(2) + Bytes(s, 12)


def seq_setting(field, value, record=0):
    """ChangeSetting: field 0 blockSize, 1 stationNo, 2 retryLimit, 3 multiStation,
    4 frameFormat, 5 originTag, 6 runMode, 7 callbackTag, 8 attach (0, 1, 2 = none)."""
    ranges = {0: (1, 40), 1: (0, 3), 2: (-1, 3), 3: (0, 1), 4: (0, 1), 5: (0, 2), 6: (1, 2)}
    out = u8(0) + u8(record) + u8(field)
    if field in ranges:
        out += Int(value, *ranges[field])
    elif field == 7:
        out += i32(value)
    else:
        out += u8(value)
    return out


def seq_record(area, text, count, address=0, station=1, key=0, item=0, tag=0, data=b""):
    out = Int(key, -1, 13) + Int(item, -1, 3) + u8(1)  # accessKind kept as built
    out += u8(0) + Int(tag, 0, 2) + text + Int(area, -1, 7) + Int(address, 0, 70000)
    out += Int(station, 0, 3) + Int(count, 0, 40) + Int(0, -1, 1) + i32(0) + Bytes(data, 32)
    return out


def seq_callback(on=True):
    return u8(2) + u8(1 if on else 0) + i32(0) + i32(1) + i32(2) + i32(3)


def seq_communicate():
    return u8(3)


def seq_answer(correct, mode=CORRECT, data=b"", extra=b""):
    if correct:
        return u8(5) + answer_data(data)
    return u8(4) + answer(mode, data, extra)


def seq_get(area, text, count, station=1, prefill=0):
    return u8(6) + Int(area, -1, 6) + text + Int(station, 0, 3) + Int(count, 0, 100) + u8(prefill)


def seq_set(area, text, data, count, station=1, key=0, item=0):
    return u8(7) + Int(area, -1, 6) + text + Int(station, 0, 3) + Bytes(data, 40) \
        + Int(count, 0, 40) + Int(key, 0, 13) + Int(item, 0, 3)


def seq_write(record, mode=0):
    return u8(8) + record + Int(mode, 0, 1) + u8(1)  # the last byte: not a null record


def seq_once(record, mode=0):
    return u8(9) + record + Int(mode, 0, 1)


def seq_block(record):
    return u8(10) + record


def seq_rebuild(vars_):
    """vars_: (area, station, text, count)."""
    out = u8(11) + u8(len(vars_))
    for area, station, text, count in vars_:
        out += u8(1) + u8(area) + u8(1) + u8(station) + text + Int(count, 0, 200)
    out += u8(1) * len(vars_)  # no null entries
    return out


def seq_loop(n):
    """A stretch of the loop, every exchange answered correctly."""
    return u8(12) + u8(n) + (u8(1) + answer_data(b"\x11\x22")) * n


def seq_drain():
    return u8(13)


def seq_bulk(writes=True):
    """A queue filled to its limit: how far mode 1 fills, then the normal path tops up."""
    rec = seq_record(4, text_number(0), 1)
    return u8(14) + u8(0) + u8(1 if writes else 0) + rec + u8(3) + rec


def seq_policy(rest, cap, holes):
    """The poll policy from a whole record (case 14, pick 1, shape 2)."""
    return u8(14) + u8(1) + u8(2) + Int(rest, -1, 2) + Int(cap, -2, 12) + Int(holes, -1, 2)


def seq_missing_address(code=2):
    """With hole learning on: an exception answer (2 or 3) to the frame under way."""
    return u8(4) + u8(0) + u8(code - 2)


def seq_nothing(holes=False):
    """Nothing came; with hole learning on, a byte first that picks no exception."""
    return u8(4) + (u8(1) if holes else b"") + answer(NOTHING)


def call_sequences():
    poll_vars = [(4, 1, text_number(200), 2), (0, 1, text_bit(2, 3), 10), (3, 1, text_number(20), 1)]
    return {
        "poll_three_areas": seq_callback() + seq_rebuild(poll_vars) + seq_loop(8)
        + seq_get(4, text_number(200), 2) + seq_get(0, text_bit(2, 3), 10, prefill=12),
        "screen_writes_drain": seq_callback() + seq_set(4, text_number(10), b"\x01\x00\x02\x00\x03\x00", 3)
        + seq_set(1, text_bit(0, 5), b"\x01\x00\x01", 3) + seq_drain() + seq_get(4, text_number(10), 3),
        "block_size_zero_and_negative": seq_setting(0, 0) + seq_rebuild(poll_vars)
        + seq_once(seq_record(4, text_number(40), 8)) + seq_set(4, text_number(0), b"\x01\x02", 1)
        + seq_setting(0, -1) + seq_rebuild(poll_vars) + seq_setting(0, 3) + seq_rebuild(poll_vars)
        + seq_loop(6),
        "queue_limit_writes": seq_bulk(True) + seq_write(seq_record(4, text_number(0), 1, address=5000))
        + seq_write(seq_record(4, text_number(0), 1, address=5001), mode=1) + seq_drain(),
        "settings_swapped_mid_transaction": seq_rebuild(poll_vars) + seq_communicate()
        + seq_setting(8, 1) + seq_answer(True) + seq_setting(8, 2) + seq_communicate()
        + seq_setting(8, 0) + seq_loop(4),
        "once_reads_bad_answers": seq_callback() + seq_setting(2, 2)
        + seq_once(seq_record(0, text_bit(1, 3), 20, key=3, item=1))
        + seq_once(seq_record(4, text_number(100), 40, key=4)) + seq_communicate()
        + seq_answer(False, NOISE) + seq_answer(False, NOTHING) + seq_answer(False, SHORT)
        + seq_drain(),
        "format_and_tag_changes": seq_rebuild(poll_vars) + seq_setting(4, 1) + seq_loop(3)
        + seq_setting(5, 2) + seq_set(5, text_number(4), b"\x07\x00", 1) + seq_setting(4, 0)
        + seq_loop(3) + seq_setting(3, 1) + seq_rebuild(poll_vars) + seq_loop(4),
        # A bit one-shot read off a byte boundary with the largest count: the
        # bits it covers must be counted without overflow.
        "regression_once_read_bit_count_overflow": seq_setting(0, 16)
        + seq_once(seq_record(0, text_bit(0, 2), 0x7FFFFFFF)),
        # The screens rebuild the list while a block's frame waits: the
        # answer names that block, and the new list starts at its head.
        "rebuild_under_cyclic_frame": seq_rebuild(poll_vars) + seq_loop(1) + seq_communicate()
        + seq_rebuild([(4, 1, text_number(400), 1), (5, 1, text_number(8), 3)])
        + seq_answer(True) + seq_loop(4),
        # Settings detached while a write waits: the answer is not judged and
        # the write goes out again once they are back.
        "no_settings_frame_waits": seq_set(4, text_number(10), b"\x01\x00", 1) + seq_communicate()
        + seq_setting(8, 2) + seq_answer(True) + seq_setting(8, 0) + seq_communicate()
        + seq_answer(True) + seq_drain(),
        # Station 2 stops answering: its block is given up, the station
        # rests and its write goes out once; later it answers again.
        "policy_dead_station_rests": seq_callback() + seq_setting(3, 1) + seq_policy(1, 3, 0)
        + seq_rebuild([(4, 1, text_number(0), 2), (4, 1, text_number(400), 2),
                       (4, 2, text_number(0), 2), (4, 2, text_number(400), 2)])
        + seq_loop(2) + seq_communicate() + seq_nothing() + seq_nothing()
        + seq_write(seq_record(4, text_number(0), 1, station=2, data=b"\x01\x00"))
        + seq_communicate() + seq_nothing() + seq_loop(6) + seq_communicate() + seq_nothing()
        + seq_loop(12) + seq_policy(0, 0, 0) + seq_loop(4),
        # A block merged across a gap the PLC does not have: split, each
        # piece alone, then joined where no gap holds the missing address.
        "policy_hole_splits": seq_setting(0, 32) + seq_policy(1, 2, 1)
        + seq_rebuild([(4, 1, text_number(20), 2), (4, 1, text_number(24), 2),
                       (4, 1, text_number(40), 1), (4, 1, text_number(60), 2)])
        + seq_write(seq_record(4, text_number(0), 1, data=b"\x01\x00")) + seq_loop(1)
        + seq_communicate() + seq_missing_address() + seq_loop(4) + seq_communicate()
        + seq_missing_address(3) + seq_loop(8) + seq_communicate() + seq_nothing(True)
        + seq_loop(6) + seq_rebuild([(4, 1, text_number(20), 2)]) + seq_loop(2),
        "direct_queues_and_blocks": seq_once(seq_record(9, text_raw(b"x"), 3), mode=1)
        + seq_block(seq_record(2, text_raw(b""), 5, address=13)) + seq_write(seq_record(0, text_raw(b""), 2), 1)
        + seq_write(seq_record(3, text_raw(b""), 2)) + seq_loop(6)
        + seq_get(6, text_raw(b"12"), 4) + seq_get(1, text_raw(b"12"), 4),
    }


# ------------------------------------------------------------------ address

def addr(area_sel, area, text, enc=0):
    """area_sel: 0 small (U8 % 8 - 1), 1 any int32, 2 bit areas (U8 % 3)."""
    how = area_sel | (enc << 2)
    if area_sel == 0:
        body = u8(area + 1)
    elif area_sel == 1:
        body = i32(area)
    else:
        body = u8(area)
    if enc == 2:
        data = text.encode("utf-16-le")
    elif enc == 1:
        data = text.encode("utf-8")
    else:
        data = text.encode("latin-1")
    return u8(how) + body + data


def address():
    return {
        "bit_byte_dot_bit": addr(2, 0, "3.5"),
        "bit_without_dot": addr(2, 1, "12"),
        "bit_empty_parts": addr(2, 2, "3."),
        "bit_three_parts": addr(0, 0, "1.2.3"),
        "bit_negative_byte": addr(0, 0, "-1.0"),
        "word_number": addr(0, 4, "200"),
        "word_negative": addr(0, 3, "-3"),
        "word_spaces_sign": addr(0, 5, " +101 "),
        "area_minus_one_word_rule": addr(1, -1, "8"),
        "area_large_word_rule": addr(1, 0x7FFFFFFF, "99999999999"),
        "utf8_digits": addr(2, 0, "\u0663.\u0661", enc=1),
        "utf16_text": addr(2, 1, "7.9", enc=2),
        # Byte-order marks are characters of the text like any other.
        "utf16_byte_order_marks": addr(0, 4, "\ufeff12", enc=2),
        "utf16_swapped_mark_in_bit": addr(2, 1, "3.\ufffe5", enc=2),
    }


def main():
    for target, seeds in (("responses", responses()), ("call_sequences", call_sequences()),
                          ("address", address())):
        folder = os.path.join(HERE, "corpus", target)
        os.makedirs(folder, exist_ok=True)
        # Inputs a fuzzer found (regression_*) stay; every other seed is
        # written afresh from the scenarios above.
        for name in os.listdir(folder):
            if not name.startswith("regression_"):
                os.remove(os.path.join(folder, name))
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
