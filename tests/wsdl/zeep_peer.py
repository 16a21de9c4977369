"""Drives a running service through Debian's zeep, from the WSDL the service
serves: zeep_peer.py BASE_URL SERVICE. Checks every answer itself; exits 0
when all hold, 1 with the reasons on standard error otherwise.

Run with /usr/bin/python3, whose packages hold zeep."""

import sys

import requests
import zeep
import zeep.exceptions
from lxml import etree

failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


def client(base, path):
    # The WSDL from the service itself; zeep then posts to its soap:address.
    session = requests.Session()
    transport = zeep.Transport(session=session, timeout=30, operation_timeout=60)
    c = zeep.Client(f"{base}{path}?wsdl", transport=transport)
    address = c.service._binding_options["address"]
    check(f"{path}: soap:address", address, f"{base}{path}")
    return c


def tallyx(base):
    s = client(base, "/cgi-bin/TallyxService.cgi").service
    for op, a, b, want in (("Add", 1, 2, 3.0), ("Subtract", 1, 3, -2.0), ("Multiply", 1.5, 4, 6.0),
                           ("Divide", 1, 4, 0.25), ("Divide", 1, 0, 0.0)):
        check(f"Tallyx {op}({a}, {b})", getattr(s, op)(A=a, B=b), want)


def deferix(base):
    s = client(base, "/cgi-bin/DeferixService.cgi").service
    check("Deferix Add(4, 5)", s.Add(A=4, B=5), 9.0)
    # The service's fault is its own Fault body element (in the Deferix
    # namespace), which zeep raises as a Fault whose detail is the answer.
    try:
        s.Divide(A=1, B=0)
        failures.append("Deferix Divide(1, 0): no fault")
    except zeep.exceptions.Fault as fault:
        doc = etree.fromstring(fault.detail.encode() if isinstance(fault.detail, str) else fault.detail)
        ns = {"m": "http://soap.kalvor.org/samples/Deferix/"}
        check("Deferix Divide(1, 0) faultcode", doc.findtext(".//m:Fault/faultcode", namespaces=ns),
              "SOAP-ENV:service")
        check("Deferix Divide(1, 0) faultstring", doc.findtext(".//m:Fault/faultstring", namespaces=ns),
              "division by zero")


def salutor(base):
    s = client(base, "/cgi-bin/Salutor.cgi").service
    check("Salutor Hello(Kalvor)", s.Hello(MyName="Kalvor"), "Hello, Kalvor!")
    check("Salutor Hello(日本語)", s.Hello(MyName="日本語"), "Hello, 日本語!")
    check("Salutor Hello()", s.Hello(MyName=""), "Hello, who are you?!")


def volleon(base):
    s = client(base, "/cgi-bin/VolleonService.cgi").service
    for sec, usec, text in ((1700000000, 123456, "ping"), (-5, -1, ""), (7, 8, "x" * 1048576)):
        r = s.Volleon(TimeSec=sec, TimeUSec=usec, SendString=text)
        check(f"Volleon({sec}, {usec}) times", (r.ReplyTimeSec, r.ReplyTimeUSec), (sec, usec))
        check(f"Volleon string of {len(text)} characters", r.ReplyString or "", text)


def vocabrix(base):
    s = client(base, "/Vocabrix/Vocabrixv06.asmx").service
    # zeep gives the one part of an answer, an array type, as the list of its items.
    dictionaries = s.GetDicList()
    ids = [d.DicID for d in dictionaries]
    check("Vocabrix GetDicList ids", ids, ["eiwa", "waei", "zatsu"])
    options = [(o.Name, o.ScopeOption, o.MatchOption) for o in dictionaries[1].SearchOptionList.SearchOption]
    check("Vocabrix GetDicList first condition", options[0], ("見出し語が次で始まる", "HEADWORD", "STARTWITH"))
    r = s.SearchDicItem(DicID="waei", QueryString="日本", ScopeOption="HEADWORD", MatchOption="STARTWITH",
                        FormatOption="HTML", ResourceOption="URI", CharsetOption="UNICODE", ReqItemIndex=0,
                        ReqItemTitleCount=20, ReqItemContentCount=1)
    check("Vocabrix SearchDicItem 日本 counts", (r.ItemCountTotal, r.ItemCountInList), (3, 3))
    items = r.ItemList.DicItem
    check("Vocabrix SearchDicItem 日本 titles", sorted(i.Title for i in items), sorted(["日本", "日本語", "日本人"]))
    body = "".join(etree.tostring(e, encoding="unicode") for e in items[0].Body._value_1)
    if "entry" not in body:
        failures.append(f"Vocabrix SearchDicItem: the first item's Body holds no entry: {body[:200]!r}")
    check("Vocabrix SearchDicItem: an item without content has no Body", items[1].Body, None)


SERVICES = {"Tallyx": tallyx, "Deferix": deferix, "Salutor": salutor, "Volleon": volleon, "Vocabrix": vocabrix}

if __name__ == "__main__":
    base, name = sys.argv[1], sys.argv[2]
    SERVICES[name](base)
    for f in failures:
        print(f, file=sys.stderr)
    sys.exit(1 if failures else 0)
