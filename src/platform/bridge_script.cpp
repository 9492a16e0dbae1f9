/*
 * Builds the JavaScript that connects a page to the native side: a fixed text in which one
 * placeholder is replaced by a JSON configuration. In the page, the API methods go through invoke,
 * which numbers the call and hands it to postMessage; that adds the token, posts to the kolvex
 * handler and parses the reply. Events travel the other way, through __emit, to the handlers that
 * listen stored by event name. The script returns before defining anything when the frame, the
 * origin, the handler or an earlier installation rules it out.
 */
#include "platform/bridge_script.hpp"

#include "support/json.hpp"

namespace kolvex {
namespace {

// Injected at document start into the top frame. It installs nothing on a
// page of any other origin; frames never see it, and the token it carries
// is what the native side checks on every message.
constexpr std::string_view kScript = R"JS((function (config) {
  'use strict';
  if (window.top !== window || config.origins.indexOf(location.origin) < 0) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.kolvex;
  if (!channel || window.__KOLVEX_IPC__) return;

  var nextCall = 1;
  var nextListener = 1;
  var listeners = new Map();

  function asText(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }

  function postMessage(text) {
    return new Promise(function (resolve) {
      var message = JSON.parse(text);
      message.token = config.token;
      resolve(channel.postMessage(JSON.stringify(message)));
    }).then(function (reply) { return JSON.parse(reply); });
  }

  function invoke(cmd, args) {
    var id = nextCall++;
    return new Promise(function (resolve) {
      resolve(postMessage(JSON.stringify({ id: id, cmd: String(cmd), args: args === undefined ? {} : args })));
    }).then(function (reply) {
      if (reply && reply.ok) return reply.value === undefined ? null : reply.value;
      throw reply ? reply.error : 'no reply';
    }, function (e) { throw asText(e); });
  }

  function unlisten(event, id) {
    var set = listeners.get(event);
    if (set) set.delete(id);
  }

  function listen(event, handler) {
    var id = nextListener++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    if (config.held.indexOf(event) >= 0) {
      invoke('plugin:event|listen', { event: event }).catch(function (e) {
        console.error('[bridge] held ' + event + ' events not requested:', e);
      });
    }
    return Promise.resolve(function () { unlisten(event, id); });
  }

  // Answers whether a listener took the event; the shell keeps some that
  // nobody took until the page listens.
  function emit(event, payloadText) {
    var set = listeners.get(event);
    if (!set || set.size === 0) return false;
    var payload = JSON.parse(payloadText);
    Array.from(set.entries()).forEach(function (entry) {
      try { entry[1]({ event: event, id: entry[0], payload: payload }); }
      catch (e) { console.error('[bridge] listener of ' + event + ' failed:', e); }
    });
    return true;
  }

  var ipc = { postMessage: postMessage, invoke: invoke, listen: listen, unlisten: unlisten, __emit: emit };
  Object.defineProperty(window, '__KOLVEX_IPC__', { value: Object.freeze(ipc) });

  var api = {
    core: { invoke: invoke },
    event: { listen: listen, unlisten: unlisten },
    app: {
      getVersion: function () { return invoke('plugin:app|version'); },
      getName: function () { return invoke('plugin:app|name'); },
      getIdentifier: function () { return invoke('plugin:app|identifier'); }
    },
    opener: { openUrl: function (url) { return invoke('plugin:opener|open_url', { url: url }); } },
    deepLink: {
      getCurrent: function () { return invoke('plugin:deep-link|get_current'); },
      onOpenUrl: function (handler) {
        return listen('deep-link://new-url', function (e) { handler(e.payload); });
      }
    },
    process: {
      relaunch: function () { return invoke('plugin:process|restart'); },
      exit: function (code) { return invoke('plugin:process|exit', { code: code === undefined ? 0 : code }); }
    },
    updater: {
      check: function () { return invoke('plugin:updater|check'); },
      downloadAndInstall: function (version) {
        return invoke('plugin:updater|download_and_install', { version: String(version) });
      }
    },
    http: {
      fetch: function (url, init) {
        init = init || {};
        return invoke('plugin:http|fetch', {
          url: String(url), method: init.method || 'GET', headers: init.headers || {},
          body: init.body === undefined || init.body === null ? null : String(init.body)
        });
      }
    }
  };
  Object.defineProperty(window, '__KOLVEX__', { value: Object.freeze(api) });

  // A click on a link that leaves the program opens it with the user's
  // default handler instead of navigating the window.
  document.addEventListener('click', function (e) {
    if (e.defaultPrevented) return;
    var a = e.target && e.target.closest ? e.target.closest('a[target="_blank"]') : null;
    if (!a || !/^(https?:\/\/|mailto:|tel:)/.test(a.href)) return;
    e.preventDefault();
    api.opener.openUrl(a.href).catch(function (err) { console.error('[bridge] open failed:', err); });
  }, true);
})(__KOLVEX_CONFIG__);
)JS";

}  // namespace

// The script compares `origins` with location.origin as whole strings, so an entry is scheme, host
// and any non-default port, with no path or trailing slash. With no origins it installs nothing on
// any page; with no held events, listen only registers the handler inside the page and sends no
// message.
std::string bridge_script(const std::string& token, const std::vector<std::string>& origins,
                          const std::vector<std::string>& held_events) {
  // The script reads these keys as config.token, config.origins and config.held, so both sides
  // must be renamed together. Each inner pair begins with a string, which makes the JSON library
  // build an object here instead of an array of arrays. The vectors become JavaScript arrays, as
  // the script's indexOf calls need.
  Json config{{"token", token}, {"origins", origins}, {"held", held_events}};
  // The replacement is made in a copy, so kScript keeps its placeholder for the next call, which
  // may carry a different token.
  std::string script(kScript);
  // This name must stand in kScript exactly as written here, as the argument of the closing call.
  // If it were absent, find would return npos and replace would throw std::out_of_range.
  const std::string placeholder = "__KOLVEX_CONFIG__";
  // JSON text is also a valid JavaScript expression, so the last line of the script becomes a call
  // with an object literal, })({...});. Quotes and backslashes inside the values are escaped by
  // the JSON writer, which keeps each value within its own string.
  script.replace(script.find(placeholder), placeholder.size(), dump_compact(config));
  return script;
}

}  // namespace kolvex
