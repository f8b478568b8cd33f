// Which addresses Kelo takes from its page: anything over https, and plain
// http to the host "localhost" only (for developing the page), without user
// information ("http://localhost:@host/" names another host). The same rule
// as Kelo's own (source/network/AcceptedAddress.cpp), which judges the
// address as libcurl parses it once characters that may not stand in an
// address are percent-encoded. Letter case of the scheme counts.

const legal = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!$&'()*+,;=";
const isHex = (c) => /^[0-9A-Fa-f]$/.test(c);

/** The address with every byte that may not stand in it percent-encoded (UTF-8); "%XX" escapes stay. */
export function withIllegalCharactersEncoded(address) {
  const bytes = new TextEncoder().encode(address);
  let out = "";
  for (let i = 0; i < bytes.length; i++) {
    const c = String.fromCharCode(bytes[i]);
    const startsEscape = c === "%" && i + 2 < bytes.length && isHex(String.fromCharCode(bytes[i + 1])) && isHex(String.fromCharCode(bytes[i + 2]));
    if (startsEscape || (c !== "%" && bytes[i] > 0 && bytes[i] < 0x80 && legal.includes(c))) out += c;
    else out += "%" + bytes[i].toString(16).toUpperCase().padStart(2, "0");
  }
  return out;
}

// Percent-decoding as libcurl decodes a host: the bytes, which must then be UTF-8.
function decodedHost(text) {
  const bytes = [];
  for (let i = 0; i < text.length; i++) {
    if (text[i] === "%" && i + 2 < text.length + 0 && isHex(text[i + 1] || "") && isHex(text[i + 2] || "")) {
      bytes.push(parseInt(text.slice(i + 1, i + 3), 16));
      i += 2;
    } else {
      bytes.push(text.charCodeAt(i));
    }
  }
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(new Uint8Array(bytes));
  } catch {
    return null;
  }
}

// libcurl contacts an international name by its ASCII form (with full-width
// digits and ideographic dots mapped); a name that is ASCII already stays as written.
function asciiFormOf(host) {
  if (/^[\x00-\x7f]*$/.test(host)) return host;
  try {
    return new URL(`https://${host}/`).hostname;
  } catch {
    return "";
  }
}

// The characters libcurl refuses in a host name.
const badHostCharacters = /[ \r\n\t/:#?!@{}[\]\\$'"^`*<>=;,+&()%]/;

/** The scheme, the host as it would be contacted and whether there is user
    information, as libcurl takes the (encoded) address apart; null for an
    address it does not parse. */
export function parseAddress(address) {
  // libcurl takes one to three slashes after the scheme ("https:///x" names the host x).
  const match = /^([A-Za-z][A-Za-z0-9+.-]{0,39}):(\/*)(.*)$/s.exec(address);
  if (!match || match[2].length < 1 || match[2].length > 3) return null;
  const scheme = match[1].toLowerCase();
  const rest = match[3];
  const authority = rest.split(/[/?#]/, 1)[0];

  const at = authority.indexOf("@");
  const hasUserInformation = at >= 0;
  let hostAndPort = at >= 0 ? authority.slice(at + 1) : authority;

  let host;
  if (hostAndPort.startsWith("[")) {
    const close = hostAndPort.indexOf("]");
    if (close < 0) return null;
    host = hostAndPort.slice(0, close + 1);
    const after = hostAndPort.slice(close + 1);
    if (after && !/^:\d*$/.test(after)) return null;
    if (!/^\[[0-9A-Fa-f:.]+(%25[A-Za-z0-9._~-]+)?\]$/.test(host)) return null;
    if (after.length > 1 && Number(after.slice(1)) > 65535) return null;
    return { scheme, host: host.toLowerCase(), hasUserInformation };
  }

  const colon = hostAndPort.indexOf(":");
  if (colon >= 0) {
    const port = hostAndPort.slice(colon + 1);
    if (!/^\d*$/.test(port) || (port && Number(port) > 65535)) return null;
    hostAndPort = hostAndPort.slice(0, colon);
  }

  host = decodedHost(hostAndPort);
  if (host === null) return { scheme, host: "", hasUserInformation };
  if (host === "") return scheme === "https" || scheme === "http" ? null : { scheme, host, hasUserInformation };
  if (badHostCharacters.test(host)) return null;
  return { scheme, host: asciiFormOf(host), hasUserInformation };
}

/** True for an accepted address of the plain "http://localhost" form. */
export function isLocalhostAddress(address) {
  if (typeof address !== "string" || !address.startsWith("http://")) return false;
  const parsed = parseAddress(withIllegalCharactersEncoded(address));
  return parsed !== null && parsed.scheme === "http" && parsed.host === "localhost" && !parsed.hasUserInformation;
}

/** True for the addresses the page may hand Kelo to open, save, export or mix. */
export function isAcceptedAddress(address) {
  if (typeof address !== "string") return false;
  if (address.startsWith("https://")) {
    const parsed = parseAddress(withIllegalCharactersEncoded(address));
    return parsed !== null && parsed.scheme === "https" && parsed.host !== "";
  }
  return isLocalhostAddress(address);
}
