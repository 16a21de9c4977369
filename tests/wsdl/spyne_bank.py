#!/usr/bin/python3
"""BankService as Debian's spyne builds it from the service's contract (its
WSDL's elements, attributes and namespaces), run by the tests' stack as a cgi
program (the build installs it as test-cgi-bin/spyne_bank.cgi) that the
messaging server runs transfers against: the accounts of the WSDL's table, a
transaction identifier of "pt" or "dt", the account and the time, and
COMMITED or ROLLBACKED for the decision. A request without the attributes
the WSDL says the messaging server sends is refused with a Client fault
naming them.

Run with /usr/bin/python3, whose packages hold spyne."""

import io
import time
from wsgiref.handlers import CGIHandler

from lxml import etree

from spyne import Application, ComplexModel, Fault, ServiceBase, Unicode, XmlAttribute, XmlData, rpc
from spyne.protocol.soap import Soap11
from spyne.server.wsgi import WsgiApplication

HOST = "http://soap.kalvor.org"
BANK_NS = HOST + "/samples/a_bank_transfer/"
PAYMENT_NS = HOST + "/a_bank_transfer/"
DEPOSIT_NS = HOST + "/b_bank_transfer/"
TRANSACTION_NS = HOST + "/Transaction/"

SOAP_NS = "http://schemas.xmlsoap.org/soap/envelope/"
ACCOUNTS = ("ivalo1234", "tereko2345", "rusma3456", "felda4567")


class Word(ComplexModel):
    __namespace__ = TRANSACTION_NS
    transactionID = XmlAttribute(Unicode)
    word = XmlData(Unicode)


class TransactionAction(ComplexModel):
    __namespace__ = TRANSACTION_NS
    transactionID = XmlAttribute(Unicode)
    transactionRequestID = XmlAttribute(Unicode)
    globalTransactionID = XmlAttribute(Unicode)
    word = XmlData(Unicode)


class PaymentRequest(ComplexModel):
    __namespace__ = PAYMENT_NS
    _type_info = [("account", Unicode), ("amount", Unicode), ("to", Unicode),
                  ("transactionRequestID", XmlAttribute(Unicode)), ("globalTransactionID", XmlAttribute(Unicode))]


class DepositRequest(ComplexModel):
    __namespace__ = DEPOSIT_NS
    _type_info = [("account", Unicode), ("amount", Unicode), ("from", Unicode),
                  ("transactionRequestID", XmlAttribute(Unicode)), ("globalTransactionID", XmlAttribute(Unicode))]


class Answer(ComplexModel):
    __namespace__ = BANK_NS
    _type_info = [("TransactionResult", Word.customize(sub_ns=TRANSACTION_NS)), ("Comment", Unicode)]


def require(request_name, **attributes):
    missing = [name for name, value in attributes.items() if value is None]
    if missing:
        raise Fault("Client", f"missing in {request_name}: {', '.join(missing)}")


def answer(name, request, letters, other, verb, preposition):
    """A payment's or a deposit's answer; other is the other account."""
    require(name, transactionRequestID=request.transactionRequestID, globalTransactionID=request.globalTransactionID)
    account = request.account
    comment = f"{account} {verb} ${request.amount} {preposition} {other}"
    known = account in ACCOUNTS
    result = Word(word="SUCCESS" if known else "FAILED", transactionID=f"{letters}{account}{int(time.time())}")
    return Answer(TransactionResult=result, Comment=comment if known else f"Service Failed invalid account: {account}")


# spyne dispatches by the request element's name in its application's
# namespace: one application for each namespace the requests come in.
class Payments(ServiceBase):
    @rpc(PaymentRequest, _body_style="bare", _in_message_name="PaymentRequest", _returns=Answer,
         _out_message_name="{%s}PaymentResponse" % BANK_NS)
    def PaymentRequest(ctx, request):
        return answer("PaymentRequest", request, "pt", request.to, "sent", "to")


class Deposits(ServiceBase):
    @rpc(DepositRequest, _body_style="bare", _in_message_name="DepositRequest", _returns=Answer,
         _out_message_name="{%s}DepositResponse" % BANK_NS)
    def DepositRequest(ctx, request):
        return answer("DepositRequest", request, "dt", getattr(request, "from"), "received", "from")


class Actions(ServiceBase):
    @rpc(TransactionAction, _body_style="bare", _in_message_name="TransactionAction", _returns=Word,
         _out_message_name="TransactionActionResponse")
    def TransactionAction(ctx, action):
        # The messaging server types the word as a string (xsi:type beside
        # the attributes), and spyne, going by the xsi:type, gives a plain
        # string without them: the transactionID is read off the element.
        word = action if isinstance(action, str) else action.word
        transaction_id = ctx.in_body_doc.get("transactionID")
        require("TransactionAction", transactionID=transaction_id,
                globalTransactionID=ctx.in_body_doc.get("globalTransactionID"))
        words = {"COMMIT": "COMMITED", "ROLLBACK": "ROLLBACKED"}
        return Word(word=words.get(word, ""), transactionID=transaction_id)


def spyne_application(service, ns):
    return WsgiApplication(Application([service], tns=ns, in_protocol=Soap11(), out_protocol=Soap11()))


APPLICATIONS = {PAYMENT_NS: spyne_application(Payments, PAYMENT_NS),
                DEPOSIT_NS: spyne_application(Deposits, DEPOSIT_NS),
                TRANSACTION_NS: spyne_application(Actions, TRANSACTION_NS)}


def application(environ, start_response):
    """The application of the request's body element's namespace."""
    body = environ["wsgi.input"].read(int(environ.get("CONTENT_LENGTH") or 0))
    environ["wsgi.input"] = io.BytesIO(body)
    ns = ""
    try:
        block = etree.fromstring(body, etree.XMLParser(resolve_entities=False, no_network=True)).find(
            f"{{{SOAP_NS}}}Body/*")
        ns = etree.QName(block).namespace if block is not None else ""
    except etree.XMLSyntaxError:
        pass
    return APPLICATIONS.get(ns, APPLICATIONS[PAYMENT_NS])(environ, start_response)


if __name__ == "__main__":
    CGIHandler().run(application)
