"""Calls one operation of a running service through Debian's zeep, from the
WSDL the service serves: zeep_peer.py SERVICE_URL OPERATION ARGS...

It loads SERVICE_URL?wsdl, checks that the WSDL's soap:address is
SERVICE_URL, calls the operation and prints what zeep read as the peer
matrix (peer_matrix_e2e_test.cpp) reads every peer's: one line name=value per
value (a value longer than 256 characters as name.length=N), and for a fault
fault=CODE|STRING, with detail.Fault=CODE|STRING when the fault's detail is
a service's own Fault element. Exits 0 when answered, 3 on a fault, 1 when
the WSDL is not the service's, 2 for arguments it does not know.

Run with /usr/bin/python3, whose packages hold zeep."""

import sys

import requests
import zeep
import zeep.exceptions
from lxml import etree


def show(name, value):
    text = "" if value is None else str(value)
    print(f"{name}.length={len(text)}" if len(text) > 256 else f"{name}={text}")


def number(value):
    # The shortest text that reads back the same, as the other peers print it.
    text = repr(float(value))
    return text[:-2] if text.endswith(".0") else text


def calc(s, op, a, b):
    show("Result", number(getattr(s, op)(A=float(a), B=float(b))))


def hello(s, name):
    show("Reply", s.Hello(MyName=name))


def volleon(s, sec, usec, text):
    if text.startswith("x*"):
        text = "x" * int(text[2:])
    r = s.Volleon(TimeSec=int(sec), TimeUSec=int(usec), SendString=text)
    show("ReplyTimeSec", r.ReplyTimeSec)
    show("ReplyTimeUSec", r.ReplyTimeUSec)
    show("ReplyString", r.ReplyString or "")
    show("ReplyString.echoed", "yes" if (r.ReplyString or "") == text else "no")


def dictionaries(s):
    # zeep gives the one part of the answer, an array type, as its items.
    ids = []
    for d in s.GetDicList():
        show("DicID", d.DicID)
        ids.append(d.DicID)
        for o in d.SearchOptionList.SearchOption:
            show("SearchOption", f"{d.DicID}:{o.Name}|{o.ScopeOption}|{o.MatchOption}")
    show("DicIDs", ",".join(ids))


def search(s, dic, keyword, scope, match, titles, contents):
    r = s.SearchDicItem(DicID=dic, QueryString=keyword, ScopeOption=scope, MatchOption=match, FormatOption="HTML",
                        ResourceOption="URI", CharsetOption="UNICODE", ReqItemIndex=0, ReqItemTitleCount=int(titles),
                        ReqItemContentCount=int(contents))
    show("ItemCountTotal", r.ItemCountTotal)
    show("ItemCountInList", r.ItemCountInList)
    for item in r.ItemList.DicItem if r.ItemList else []:
        show("Title", item.Title)
        if item.Body is None:
            show("Body", "none")
        else:
            markup = "".join(etree.tostring(e, encoding="unicode") for e in item.Body._value_1)
            show("Body", "entry" if 'class="entry"' in markup else "other")


def product_count(s):
    show("count", s.GetProductCount())


def product_spec(s, index):
    r = s.GetProductSpec(index=int(index))
    for name in ("manufacturer", "name", "code", "price"):
        show(name, getattr(r, name))


def stock(s, code):
    show("qty", s.GetStockQty(code=code))


def order(s, code, qty):
    # Without the shop's keys there is no Security header to send.
    show("confirmation", s.PlaceOrder(code=code, qty=int(qty)))


def transfer_answer(r):
    # The bank types TransactionResult xsd:string beside its attribute, and
    # zeep, going by the xsi:type, keeps the word alone.
    show("TransactionResult", r.TransactionResult._value_1)
    show("transactionID", r.TransactionResult.transactionID or "(none)")
    show("Comment", r.Comment)


def payment(s, account, amount, to):
    transfer_answer(s.PaymentRequest(account=account, amount=amount, to=to))


def deposit(s, account, amount, sender):
    transfer_answer(s.DepositRequest(**{"account": account, "amount": amount, "from": sender}))


def action(s, word, transaction_id):
    r = s.TransactionAction(_value_1=word, transactionID=transaction_id)
    show("TransactionActionResponse", r._value_1 or "")
    show("transactionID", r.transactionID or "(none)")


def result(s, message_id):
    # The answer is the called service's; this WSDL gives it no parts.
    s.GetResult(message_id=message_id, ttl=80, _soapheaders={"header": {"message_id": message_id}})
    show("answered", "yes")


OPERATIONS = {name: (lambda s, a, b, name=name: calc(s, name, a, b)) for name in ("Add", "Subtract", "Multiply", "Divide")}
OPERATIONS.update({"Hello": hello, "Volleon": volleon,
              "GetDicList": dictionaries, "SearchDicItem": search, "GetProductCount": product_count,
              "GetProductSpec": product_spec, "GetStockQty": stock, "PlaceOrder": order, "PaymentRequest": payment,
              "DepositRequest": deposit, "TransactionAction": action, "GetResult": result})


def fault_detail(detail):
    """CODE|STRING of a service's own Fault element in a fault's detail."""
    if detail is None:
        return None
    try:
        doc = etree.fromstring(detail if isinstance(detail, bytes) else etree.tostring(detail))
    except (etree.XMLSyntaxError, TypeError, ValueError):
        return None
    for fault in doc.iter("{*}Fault"):
        if etree.QName(fault).namespace != "http://schemas.xmlsoap.org/soap/envelope/":
            return f"{fault.findtext('faultcode')}|{fault.findtext('faultstring')}"
    return None


def main(url, op, *args):
    if op not in OPERATIONS:
        print(f"unknown operation {op}", file=sys.stderr)
        return 2
    session = requests.Session()
    transport = zeep.Transport(session=session, timeout=30, operation_timeout=60)
    client = zeep.Client(f"{url}?wsdl", transport=transport)
    address = client.service._binding_options["address"]
    if address != url:
        print(f"the WSDL's soap:address is {address!r}, not {url!r}", file=sys.stderr)
        return 1
    try:
        OPERATIONS[op](client.service, *args)
    except zeep.exceptions.Fault as fault:
        show("fault", f"{fault.code or ''}|{fault.message}")
        own = fault_detail(fault.detail)
        if own:
            show("detail.Fault", own)
        return 3
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
