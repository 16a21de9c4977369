// Calls one operation of a running service through node-soap, from the WSDL
// the service serves: node node_soap_peer.js SERVICE_URL OPERATION ARGS...
//
// The same contract as zeep_peer.py: it checks that the WSDL's soap:address
// is SERVICE_URL, and prints what node-soap read, one line name=value per
// value (name.length=N for one longer than 256 characters), fault=CODE|STRING
// for a fault and detail.Fault=CODE|STRING when the answer is a service's
// own Fault element. Exits 0 answered, 3 on a fault, 1 when the WSDL is not
// the service's, 2 for arguments it does not know. node-soap is found as
// require("soap") finds it (NODE_PATH, or a global install).
"use strict";

const soap = require("soap");

function show(name, value) {
  const text = value === undefined || value === null ? "" : String(value);
  console.log(text.length > 256 ? `${name}.length=${text.length}` : `${name}=${text}`);
}

// An element's text as node-soap gives it: the value, or { $value, attributes }.
function textOf(value) {
  if (value && typeof value === "object") return "$value" in value ? value.$value : "";
  return value;
}

function list(value) {
  if (value === undefined || value === null) return [];
  return Array.isArray(value) ? value : [value];
}

const calc = (op) => async (c, a, b) => {
  const [r] = await c[`${op}Async`]({ A: Number(a), B: Number(b) });
  show("Result", textOf(r.Result));
};

const operations = {
  Add: calc("Add"),
  Subtract: calc("Subtract"),
  Multiply: calc("Multiply"),
  Divide: calc("Divide"),
  Hello: async (c, name) => {
    const [r] = await c.HelloAsync({ MyName: name });
    show("Reply", textOf(r.Reply));
  },
  Volleon: async (c, sec, usec, text) => {
    if (text.startsWith("x*")) text = "x".repeat(Number(text.slice(2)));
    const [r] = await c.VolleonAsync({ TimeSec: Number(sec), TimeUSec: Number(usec), SendString: text });
    show("ReplyTimeSec", textOf(r.ReplyTimeSec));
    show("ReplyTimeUSec", textOf(r.ReplyTimeUSec));
    show("ReplyString", textOf(r.ReplyString) || "");
    show("ReplyString.echoed", (textOf(r.ReplyString) || "") === text ? "yes" : "no");
  },
  GetDicList: async (c) => {
    // An rpc operation without parts takes null (node-soap asserts on {}).
    const [r] = await c.GetDicListAsync(null);
    const ids = [];
    for (const d of list(r.DicInfoList && r.DicInfoList.DicInfo)) {
      show("DicID", textOf(d.DicID));
      ids.push(textOf(d.DicID));
      for (const o of list(d.SearchOptionList && d.SearchOptionList.SearchOption))
        show("SearchOption", `${textOf(d.DicID)}:${textOf(o.Name)}|${textOf(o.ScopeOption)}|${textOf(o.MatchOption)}`);
    }
    show("DicIDs", ids.join(","));
  },
  SearchDicItem: async (c, dic, keyword, scope, match, titles, contents) => {
    const [r] = await c.SearchDicItemAsync({
      DicID: dic, QueryString: keyword, ScopeOption: scope, MatchOption: match, FormatOption: "HTML",
      ResourceOption: "URI", CharsetOption: "UNICODE", ReqItemIndex: 0, ReqItemTitleCount: Number(titles),
      ReqItemContentCount: Number(contents),
    });
    show("ItemCountTotal", textOf(r.ItemCountTotal));
    show("ItemCountInList", textOf(r.ItemCountInList));
    for (const item of list(r.ItemList && r.ItemList.DicItem)) {
      show("Title", textOf(item.Title));
      show("Body", item.Body === undefined ? "none" : JSON.stringify(item.Body).includes("entry") ? "entry" : "other");
    }
  },
  GetProductCount: async (c) => {
    const [r] = await c.GetProductCountAsync(null);
    show("count", textOf(r.count));
  },
  GetProductSpec: async (c, index) => {
    const [r] = await c.GetProductSpecAsync({ index: Number(index) });
    for (const name of ["manufacturer", "name", "code", "price"]) show(name, textOf(r[name]));
  },
  GetStockQty: async (c, code) => {
    const [r] = await c.GetStockQtyAsync({ code });
    show("qty", textOf(r.qty));
  },
  PlaceOrder: async (c, code, qty) => {
    const [r] = await c.PlaceOrderAsync({ code, qty: Number(qty) });
    show("confirmation", textOf(r.confirmation));
  },
  PaymentRequest: async (c, account, amount, to) => showTransfer(await c.PaymentRequestAsync({ account, amount, to })),
  DepositRequest: async (c, account, amount, from) =>
    showTransfer(await c.DepositRequestAsync({ account, amount, from })),
  TransactionAction: async (c, word, id) => {
    const [r] = await c.TransactionActionAsync({ attributes: { transactionID: id }, $value: word });
    show("TransactionActionResponse", textOf(r) || "");
    show("transactionID", (r && r.attributes && r.attributes.transactionID) || "(none)");
  },
  GetResult: async (c, id) => {
    c.addSoapHeader({ "kalvor-header-block": { message_id: id } }, "", "h", c.wsdl.definitions.targetNamespace);
    try {
      await c.GetResultAsync({ message_id: id, ttl: 80 });
    } catch (err) {
      // The answer is the called service's, whose element this WSDL does
      // not describe: node-soap throws while it makes an object of it (a
      // TypeError), and the answer is read as it came.
      if (!(err instanceof TypeError) || !/<([\w.-]+:)?Body>/.test(c.lastResponse || "")) throw err;
      if (/<([\w.-]+:)?Fault>/.test(c.lastResponse)) throw err;
    }
    show("answered", "yes");
  },
};

function showTransfer([r]) {
  const result = r.TransactionResult;
  show("TransactionResult", textOf(result));
  show("transactionID", (result && result.attributes && result.attributes.transactionID) || "(none)");
  show("Comment", textOf(r.Comment));
}

// The fault node-soap read, or the service's own Fault element when the
// answer holds one in its namespace instead.
function showFault(err) {
  const body = err.root && err.root.Envelope && err.root.Envelope.Body;
  const fault = body && body.Fault;
  if (fault && fault.faultcode !== undefined) {
    show("fault", `${textOf(fault.faultcode)}|${textOf(fault.faultstring)}`);
  } else {
    show("fault", `|${err.message.split("\n")[0]}`);
  }
  const text = err.body || (err.response && err.response.data) || "";
  const own = /<([\w.-]+:)?Fault xmlns(:[\w.-]+)?="(?!http:\/\/schemas\.xmlsoap\.org\/soap\/envelope\/)[^"]*">.*?<faultcode[^>]*>([^<]*)<\/faultcode>.*?<faultstring[^>]*>([^<]*)<\/faultstring>/s.exec(String(text));
  if (own) show("detail.Fault", `${own[3]}|${own[4]}`);
}

async function main([url, op, ...args]) {
  if (!(op in operations)) {
    console.error(`unknown operation ${op}`);
    return 2;
  }
  const client = await soap.createClientAsync(`${url}?wsdl`);
  const services = client.describe && client.wsdl.services;
  const port = Object.values(Object.values(services)[0].ports)[0];
  if (port.location !== url) {
    console.error(`the WSDL's soap:address is ${port.location}, not ${url}`);
    return 1;
  }
  client.setEndpoint(url);
  try {
    await operations[op](client, ...args);
  } catch (err) {
    if (!err.root && !err.response) throw err;
    showFault(err);
    return 3;
  }
  return 0;
}

main(process.argv.slice(2)).then(
  (status) => process.exit(status),
  (err) => {
    console.error(err.stack || String(err));
    process.exit(1);
  });
