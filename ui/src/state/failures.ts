// What kind of failure a command's error text describes, so that the page can say what happened
// and what to do in the owner's language, and keep the program's own words for "Details".
//
// The texts come from the program (src/apps_manager, src/platform/http_common.cpp, the libcurl
// client on Linux, the WinHTTP client on Windows, src/db). failure_texts.json beside this file
// holds real texts of each kind; its test reads them, and tests/e2e/failure_texts.test.mjs
// checks that the program still words them that way.
//
// A cut-off download whose part was kept reads exactly like any other cut-off transfer ("Recv
// failure: Connection reset by peer"), so the text alone never gives 'partial': the page learns
// it from the "download-progress" events (bytes had arrived before the failure; the next attempt
// reports them as resumedFrom). 'busy' is for an installer of the same app that is still
// running, which nothing reports yet.

export type FailureKind = 'network' | 'partial' | 'server' | 'blocked' | 'disk' | 'storage' | 'busy' | 'other'

export interface Failure {
  kind: FailureKind
  retry: boolean
  // The HTTP status of a server's answer, when the failure is that answer.
  status?: number
  // The program's own words, shown behind "Details".
  technical: string
}

interface Rule {
  kind: FailureKind
  retry: boolean
  texts: RegExp[]
}

// WinHTTP's sentences come from the system in the user's language (Slovenian or Serbian on many
// shop computers), so its failures are told apart by the number the client puts after them.
const winhttp = (...codes: number[]) => new RegExp(`\\(WinHTTP error (?:${codes.join('|')})\\)$`)

// An answer with an error status: "Manifest fetch failed: <url> (404 Not Found)",
// "Download failed: <url> (503 Service Unavailable)".
const STATUS_ANSWER = /^(?:Manifest fetch failed|Download failed): .* \((\d{3}) [^()]*\)$/s

// Statuses worth asking again for: the server is down, overloaded or gave up waiting.
const retryStatus = (status: number) => status >= 500 || status === 408 || status === 429

// The first rule that matches wins, so a rule comes before any rule whose words its texts may
// carry: an installer refused for its signature names the file and the signer, which can hold
// any word, and a refused address holds whatever the server sent.
const RULES: Rule[] = [
  {
    // The downloaded installer was not started: no, a damaged or an untrusted signature, or a
    // signer who is not on installer_publishers.
    kind: 'blocked',
    retry: false,
    texts: [/^The installer .* was not started: /s],
  },
  {
    // Anything but https://, from the manifest or in a redirect, is never asked for.
    kind: 'blocked',
    retry: false,
    texts: [/^refused .*: only https:\/\/ addresses are allowed$/s],
  },
  {
    kind: 'storage',
    retry: true,
    texts: [
      /^DB not opened$/,
      /^DB mutex poisoned$/,
      /^(?:keystead|sqlite|io) error: /,
      /^db key (?:missing from keystead|in keystead has invalid length)/,
    ],
  },
  {
    kind: 'disk',
    retry: true,
    texts: [
      /^Not enough free disk space for the installer in /,
      // The file's write failed (strerror on Linux; Windows' own sentence there).
      /^No space left on device$/,
      /^There is not enough space on the disk\.?$/,
    ],
  },
  {
    // The server answered, but with nothing the program can use; asking again gets the same.
    kind: 'server',
    retry: false,
    texts: [
      /^Manifest too large: /,
      /^error decoding response body: /,
      /^Manifest missing download URL for this OS$/,
      /^Maximum \(\d+\) redirects followed$/,
      /^Number of redirects hit maximum amount$/,
      winhttp(12152),
    ],
  },
  {
    // The server's certificate did not pass the check: the connection is refused for safety. A
    // wrong clock, a filtering proxy or another server answering in its place look like this.
    kind: 'blocked',
    retry: false,
    texts: [
      /^SSL certificate problem: /,
      /^SSL: (?:no alternative certificate subject name|certificate subject name .*) does not match target host name|^SSL: no alternative certificate subject name matches target host name/,
      /^SSL peer certificate or SSH remote key was not OK$/,
      /^the certificate of .* is not accepted: /,
      winhttp(12175, 12045, 12038, 12037, 12169, 12170, 12057, 12179),
    ],
  },
  {
    kind: 'network',
    retry: true,
    texts: [
      // libcurl, with its error buffer or curl_easy_strerror's words for the same code.
      /^Could not resolve (?:host|proxy): /,
      /^Couldn't resolve (?:host|proxy) name$/,
      /^Failed to connect to /,
      /^Couldn't connect to server$/,
      /^(?:Recv|Send) failure: /,
      /^Failure when receiving data from the peer$/,
      /^Failed sending data to the peer$/,
      /^Empty reply from server$/,
      /^Server returned nothing \(no headers, no data\)$/,
      /^transfer closed with /,
      /^Transferred a partial file$/,
      /^(?:Operation|Connection|Resolving) timed out after /,
      /^Timeout was reached$/,
      /^Operation too slow\. /,
      // A handshake cut short by the line rather than refused for the certificate.
      /^OpenSSL SSL_(?:connect|read|write): /,
      /^SSL connect error$/,
      // WinHTTP: time-out, name not resolved, no connection, connection ended, secure channel.
      winhttp(12002, 12007, 12029, 12030, 12157),
    ],
  },
]

function technicalText(err: unknown): string {
  if (typeof err === 'string') return err
  if (err !== null && typeof err === 'object' && 'message' in err) return String(err.message)
  return String(err)
}

export function classifyFailure(err: unknown): Failure {
  const technical = technicalText(err)
  const answered = STATUS_ANSWER.exec(technical)
  if (answered) {
    const status = Number(answered[1])
    return { kind: 'server', retry: retryStatus(status), status, technical }
  }
  for (const rule of RULES) {
    if (rule.texts.some((text) => text.test(technical))) return { kind: rule.kind, retry: rule.retry, technical }
  }
  return { kind: 'other', retry: true, technical }
}
