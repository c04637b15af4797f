// The approval page: one self-contained document (inline style and script, no outside
// resource). The server writes the boot values into the slot of the BOOT line.
#include <string_view>

namespace quillmarch::approval_server {

// The `extern` declaration gives the constant external linkage; a namespace-scope `const` would
// otherwise be private to this source file and other files could not link to it. The text is a
// template: the slot after `const BOOT =` must be filled before serving, since a remaining `null`
// makes the script throw at `BOOT.lang`. `typed` and `kinds` must match in length and order,
// because rows come from `kinds` and signing walks `typed`. `expectAddress` must be lower case,
// because it is compared with the lowercased account; a mixed-case value would never match.
extern const std::string_view kPageHtml;

// Being a raw string, backslash sequences reach the browser untouched. The script replaces the
// address with "/", so a reload relies on the session cookie. Before each signature it checks the
// account again and puts the wallet's current chain into a copy of the typed document, leaving
// `BOOT.typed` intact for a retry; a chain of "0x01" is reported as "0x1". Declining after at
// least one signature still posts "/done" with those collected, so the lists may be shorter than
// `typed`; the partial message holds only if "agent" precedes "fee". `polling` keeps the button
// disabled until a final status arrives.
const std::string_view kPageHtml = R"QMPAGE(<!doctype html>
<html>
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>quillmarch</title>
<style>
body{font-family:system-ui,-apple-system,"Segoe UI",sans-serif;background:#101418;color:#e6e9ec;margin:0;display:flex;justify-content:center}
main{max-width:520px;width:100%;padding:32px 20px}
h1{font-size:22px;margin:0 0 6px}
.sub{color:#9aa4ad;margin:0 0 20px}
.step{border:1px solid #2a323a;border-radius:8px;padding:12px 14px;margin:8px 0;opacity:.75}
.step.current{border-color:#4f9cf9;opacity:1}
.step.finished{border-color:#2e8b57;opacity:1}
.step.finished .n::after{content:" \2713";color:#3cb371}
.n{font-weight:600}
.desc{color:#9aa4ad;font-size:13px;margin-top:4px}
#account{display:none;font-family:ui-monospace,monospace;font-size:13px;margin-top:6px;color:#cfd6dc}
button{background:#4f9cf9;color:#fff;border:0;border-radius:6px;padding:10px 16px;font-size:15px;cursor:pointer;margin-top:14px}
button:disabled{background:#3a4550;cursor:default}
select{margin-top:10px;padding:6px;background:#1a2027;color:#e6e9ec;border:1px solid #2a323a;border-radius:6px}
#msg{margin-top:14px;min-height:20px;white-space:pre-wrap}
#msg.err{color:#ff6b6b}#msg.warn{color:#f5c542}#msg.ok{color:#3cb371}
#copy{display:none;background:#2a323a}
footer{color:#7d8790;font-size:12px;margin-top:28px;border-top:1px solid #2a323a;padding-top:12px}
</style>
</head>
<body>
<main>
<h1 id="title"></h1>
<p class="sub" id="subtitle"></p>
<div id="steps"></div>
<select id="providers" style="display:none"></select>
<div><button id="go"></button> <button id="copy"></button></div>
<div id="msg"></div>
<footer id="foot"></footer>
</main>
<script>
"use strict";
const BOOT = /*__BOOT__*/ null;
(function () {
  const T = {
    zh: {
      titleAgent: "启用交易", titleFee: "授权 builder 费率",
      sub: (n) => "需要 " + n + " 笔免费签名（链下签名，不花 gas）",
      connect: "连接你的主钱包", sig: (i, n) => "签名 " + i + "/" + n,
      agent: "启用本机生成的仅限交易的密钥；主钱包私钥不离开钱包",
      fee: (r) => "按成交额收取 " + r + "（每成交一万美元收一美元），可随时撤销",
      foot: "本程序从不索要助记词或私钥。授权可在交易所任一前端随时撤销。",
      go: "连接钱包并签名", again: "重新连接",
      noWallet: "这个浏览器里没有钱包插件。请复制链接，用装有钱包的浏览器打开。",
      copy: "复制链接", copied: "已复制",
      noAccount: "钱包没有给出账户",
      mismatch: (a, e) => "钱包当前账户 " + a + " 不是要授权的账户 " + e + "。请在钱包里切换账户后重试。",
      badChain: "钱包所在链无效，请换一条链后重试",
      switched: "签名途中切换了账户，已中止，请重新开始",
      declined: "你取消了签名",
      partial: "交易已启用；builder 费率未授权（不影响下单）。正在等待程序确认…",
      waiting: "已签名，正在等待程序提交…", done: "完成，可以关闭本页", failed: "失败：",
      choose: "选择钱包",
    },
    en: {
      titleAgent: "Enable trading", titleFee: "Approve the builder fee",
      sub: (n) => n + " free signature" + (n === 1 ? "" : "s") + " (off-chain, no gas)",
      connect: "Connect your main wallet", sig: (i, n) => "Signature " + i + " of " + n,
      agent: "Enable the trading-only key generated on this machine; your main key never leaves the wallet",
      fee: (r) => "Charges " + r + " of the fill volume ($1 per $10,000 filled); revocable any time",
      foot: "This application never asks for your seed phrase or private key. Approvals can be revoked from any front end of the exchange.",
      go: "Connect wallet and sign", again: "Connect again",
      noWallet: "This browser has no wallet extension. Copy the link and open it in a browser with your wallet.",
      copy: "Copy link", copied: "Copied",
      noAccount: "The wallet returned no account",
      mismatch: (a, e) => "The wallet is on " + a + ", not on the account to approve, " + e + ". Switch accounts in the wallet and try again.",
      badChain: "The wallet reports an invalid chain; switch chains and try again",
      switched: "The account changed while signing; stopped, please start again",
      declined: "You cancelled the signature",
      partial: "Trading is enabled; the builder fee was not approved (orders are unaffected). Waiting for the application…",
      waiting: "Signed; waiting for the application to submit…", done: "Done, you can close this page", failed: "Failed: ",
      choose: "Choose a wallet",
    },
  };
  const L = BOOT.lang === "en" ? T.en : T.zh;
  const kinds = BOOT.kinds;
  const total = kinds.length;
  const $ = (id) => document.getElementById(id);
  const msg = (text, cls) => { const m = $("msg"); m.textContent = text; m.className = cls || ""; };

  $("title").textContent = kinds.indexOf("agent") >= 0 ? L.titleAgent : L.titleFee;
  $("subtitle").textContent = L.sub(total);
  const rows = [];
  const mkRow = (label, desc) => {
    const d = document.createElement("div"); d.className = "step";
    const n = document.createElement("div"); n.className = "n"; n.textContent = label; d.appendChild(n);
    if (desc) { const s = document.createElement("div"); s.className = "desc"; s.textContent = desc; d.appendChild(s); }
    $("steps").appendChild(d); rows.push(d); return d;
  };
  const connectRow = mkRow("1. " + L.connect, "");
  const acct = document.createElement("div"); acct.id = "account"; connectRow.appendChild(acct);
  kinds.forEach((k, i) => mkRow((i + 2) + ". " + L.sig(i + 1, total), k === "agent" ? L.agent : L.fee(BOOT.feeRate)));
  const mark = (current) => rows.forEach((r, i) => { r.className = "step" + (i < current ? " finished" : i === current ? " current" : ""); });
  mark(0);
  $("foot").textContent = L.foot;
  $("go").textContent = L.go;
  $("copy").textContent = L.copy;

  history.replaceState(null, "", "/");

  const hdr = { "x-quillmarch-csrf": BOOT.csrf };
  const post = async (path, body) => {
    const r = await fetch(path, { method: "POST", headers: { "content-type": "application/json", "x-quillmarch-csrf": BOOT.csrf }, body: JSON.stringify(body) });
    if (!r.ok) throw new Error("HTTP " + r.status);
    return r.json();
  };
  const progress = (stage, detail) => post("/progress", { stage: stage, detail: detail });
  setInterval(() => { fetch("/status", { headers: hdr }).catch(() => {}); }, 5000);

  const providers = new Map();
  window.addEventListener("eip6963:announceProvider", (e) => {
    const d = e.detail;
    if (!d || !d.info || !d.provider || providers.has(d.info.uuid)) return;
    providers.set(d.info.uuid, d);
    const sel = $("providers");
    const o = document.createElement("option"); o.value = d.info.uuid; o.textContent = d.info.name || d.info.uuid; sel.appendChild(o);
    sel.style.display = providers.size >= 2 ? "" : "none";
  });
  window.dispatchEvent(new Event("eip6963:requestProvider"));
  const pick = () => {
    if (providers.size === 0) return window.ethereum || null;
    const chosen = providers.get($("providers").value);
    return (chosen || providers.values().next().value).provider;
  };

  let busy = false, noProviderSent = false, polling = false;
  if (window.ethereum && window.ethereum.on) {
    window.ethereum.on("accountsChanged", () => { if (busy) msg(L.switched, "warn"); });
  }
  $("copy").addEventListener("click", async () => {
    try { await navigator.clipboard.writeText(BOOT.pageUrl); $("copy").textContent = L.copied; } catch (e) {}
  });

  const poll = () => {
    if (polling) return; polling = true;
    const tick = async () => {
      try {
        const r = await fetch("/status", { headers: hdr });
        if (r.ok) {
          const s = await r.json();
          if (s.stage === "confirmed") { msg(L.done, "ok"); $("go").disabled = true; $("go").textContent = "\u2713"; mark(rows.length); polling = false; return; }
          if (s.stage === "failed") { msg(L.failed + s.message, "err"); $("go").disabled = false; $("go").textContent = L.again; polling = false; return; }
        }
      } catch (e) {}
      setTimeout(tick, 2000);
    };
    setTimeout(tick, 2000);
  };
  const isReject = (e) => e && (e.code === 4001 || /reject|denied/i.test(String(e.message || "")));
  class Switched extends Error {}
  class BadChain extends Error {}

  const run = async () => {
    const p = pick();
    if (!p) {
      msg(L.noWallet, "err");
      $("copy").style.display = "";
      if (!noProviderSent) { noProviderSent = true; progress("no_provider", "").catch(() => {}); }
      return;
    }
    busy = true; $("go").disabled = true;
    const sigs = [], chains = [];
    let account = "";
    try {
      const accs = await p.request({ method: "eth_requestAccounts" });
      if (!accs || !accs.length) throw new Error(L.noAccount);
      account = String(accs[0]).toLowerCase();
      acct.textContent = account; acct.style.display = "block";
      if (BOOT.expectAddress && BOOT.expectAddress !== account) {
        await progress("address_mismatch", account).catch(() => {});
        msg(L.mismatch(account, BOOT.expectAddress), "warn");
        return;
      }
      await progress("connected", account);
      mark(1);
      for (let i = 0; i < BOOT.typed.length; i++) {
        const now = await p.request({ method: "eth_accounts" });
        if (!now || !now.length || String(now[0]).toLowerCase() !== account) throw new Switched();
        const cid = await p.request({ method: "eth_chainId" });
        const chain = parseInt(String(cid), 16);
        if (!/^0x[0-9a-fA-F]+$/.test(String(cid)) || !Number.isSafeInteger(chain) || chain <= 0) throw new BadChain();
        const td = JSON.parse(JSON.stringify(BOOT.typed[i]));
        td.domain.chainId = chain;
        const sig = await p.request({ method: "eth_signTypedData_v4", params: [account, JSON.stringify(td)] });
        sigs.push(String(sig)); chains.push("0x" + chain.toString(16));
        mark(i + 2);
        await progress("signed", String(i + 1)).catch(() => {});
      }
      await post("/done", { address: account, signatures: sigs, chains: chains });
      msg(L.waiting, "");
      poll();
    } catch (e) {
      if (e instanceof Switched) {
        progress("switched", "").catch(() => {});
        msg(L.switched, "err");
      } else if (e instanceof BadChain) {
        msg(L.badChain, "err");
      } else if (isReject(e)) {
        let posted = false;
        if (sigs.length > 0) {
          try { await post("/done", { address: account, signatures: sigs, chains: chains }); posted = true; } catch (e2) {}
        }
        if (posted) { msg(L.partial, "warn"); poll(); }
        else { progress("declined", "").catch(() => {}); msg(L.declined, "err"); }
      } else {
        msg(String((e && e.message) || e), "err");
      }
      $("go").textContent = L.again;
    } finally {
      busy = false;
      if (!polling) $("go").disabled = false;
    }
  };
  $("go").addEventListener("click", () => { if (!busy) run(); });
})();
</script>
</body>
</html>
)QMPAGE";

}  // namespace quillmarch::approval_server
