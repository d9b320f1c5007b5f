#!/usr/bin/env python3
"""Checks a demo program folder after its first cycle (scripts/demo-folder.sh; the
registers' numbers come from the DEMO_* variables that script exports):

    demo_check.py FOLDER [HOSTNAME]

both device records with the scenario's values (fn_health last, as the FN watch is
on), and the fiscals register of service.json: the confirmed register's v_time
refreshed there and in its record, the mismatched one's left at the collection's time.
"""
import json, os, sys
folder = sys.argv[1]
hostname = sys.argv[2] if len(sys.argv) > 2 else None
env = os.environ
s1, f1, s2, f2 = env["DEMO_SERIAL_1"], env["DEMO_FN_1"], env["DEMO_SERIAL_2"], env["DEMO_FN_2"]
def load(*p):
    with open(os.path.join(folder, *p), encoding="utf-8") as f:
        return json.load(f)
failed = []
def expect(what, ok):
    print(("PASS: " if ok else "FAIL: ") + what)
    if not ok:
        failed.append(what)
r1, r2 = load("date", s1 + ".json"), load("date", s2 + ".json")
scenario = {reg["serial_number"]: reg for reg in load("fptr-sim.json")["registers"]}
expect("records: exactly the two device records",
       sorted(os.listdir(os.path.join(folder, "date"))) == sorted([s1 + ".json", s2 + ".json"]))
for r, s, f, model, inn in ((r1, s1, f1, "АТОЛ 30Ф", "7701234567"), (r2, s2, f2, "АТОЛ 55Ф", "770912345678")):
    expect(f"record {s}: identity and FN from the scenario",
           (r["serialNumber"], r["fn_serial"], r["modelName"], r["INN"]) == (s, f, model, inn))
    expect(f"record {s}: fiscal data", (r["RNM"], r["ffdVersion"], r["datetime_reg"], r["dateTime_end"],
                                        r["bootVersion"], r["attribute_marked"], r["fnExecution"]) ==
           ("000000000" + s[-7:], "120", "2024-03-01 10:20:30", scenario[s]["validity"], "5.8.100", "True",
            "ФН-1.1М исп. 15"))
    expect(f"record {s}: licence 7", r["licenses"] == {"7": {"name": "Маркировка", "dateFrom": "2024-01-01 00:00:00",
                                                             "dateUntil": "2034-01-01 00:00:00"}})
    expect(f"record {s}: host name and version",
           (hostname is None or r["hostname"] == hostname) and r["vc"] == "2.1.1.6")
    expect(f"record {s}: keys in order", list(r)[:5] == ["modelName", "serialNumber", "RNM", "organizationName", "fn_serial"]
           and list(r)[-4:] == ["current_time", "v_time", "vc", "fn_health"])
    reg = scenario[s]
    expect(f"record {s}: FN health from the scenario", r["fn_health"] == {
        "unsent_documents": str(reg.get("unsent_documents", 0)),
        "first_unsent_number": str(reg.get("first_unsent_number", 0)),
        "first_unsent_time": reg.get("first_unsent", "None"),
        "fn_flags": "0", "need_replacement": "False", "resource_exhausted": "False", "memory_overflow": "False",
        "ofd_timeout": "False", "critical_error": "False",
        "registrations_remain": str(reg.get("registrations_remain", 0))})
fiscals = load("service.json")["fiscals"]
expect("service.json: both registers in the fiscals register, in collection order",
       [(e["serialNumber"], e["fn_serial"]) for e in fiscals] == [(s1, f1), (s2, f2)])
e1, e2 = fiscals
expect("confirmed: v_time refreshed in service.json and in the record alike",
       e1["v_time"] == r1["v_time"] and r1["v_time"] > r1["current_time"])
expect("mismatch: v_time unchanged since the collection",
       e2["v_time"] == r2["current_time"] == r2["v_time"])
sys.exit(1 if failed else 0)
