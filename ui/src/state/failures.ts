// What kind of failure a command's error text describes, so that the page can say what happened
// and what to do in the owner's language, and keep the program's own words for "Details".
//
// The texts come from the program (src/apps_manager, src/platform/http_common.cpp, the libcurl
// client on Linux, the WinHTTP client on Windows, src/db). failure_texts.json beside this file
// holds real texts of each kind; its test reads them, and tests/e2e/failure_texts.test.mjs
// checks that the program still words them that way.
//
// A cut-off download whose part was kept reads exactly like one whose part was dropped ("Recv
// failure: Connection reset by peer" for both), so the text alone never gives 'partial': that
// comes from the download's "download-progress" reports. 'busy' is an install or update refused
// because one of the same app is still downloading, being checked or running its installer.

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
    // The app's own operation is still running; once it has ended, trying again works.
    kind: 'busy',
    retry: true,
    texts: [/^ZELBO (?:POS|Office) is already being installed or updated\. Wait until it has finished\.$/],
  },
  {
    // The downloaded installer was not started: no, a damaged or an untrusted signature, or a
    // signer who is not on installer_publishers.
    kind: 'blocked',
    retry: false,
    texts: [/^The installer .* was not started: /s],
  },
  {
    // The program's own update is refused the same way: a check did not hold, so nothing started.
    kind: 'blocked',
    retry: false,
    texts: [/^The update package .* was not started: /s],
  },
  {
    // The program's own update is already under way.
    kind: 'busy',
    retry: true,
    texts: [/^Quorvel is already being updated\. Wait until it has finished\.$/],
  },
  {
    // The server offers no version newer than the running one, or a package larger than any
    // release: asking again gets the same.
    kind: 'server',
    retry: false,
    texts: [/^The update to .* was not taken: /s, /^The update package is too large: /],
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
      // Writing the file failed: strerror's words on Linux, the system's on an English Windows
      // (another language's words land in 'other').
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
    ],
  },
  {
    // The server's certificate did not pass the check, so the connection was refused for safety:
    // a wrong clock, a filtering proxy or another server answering in its place look like this.
    kind: 'blocked',
    retry: false,
    texts: [
      /^SSL certificate problem: /,
      /^SSL: .*target host name/,
      /^SSL peer certificate or SSH remote key was not OK$/,
      // The WinHTTP client's own words around the system's: certificate and secure-channel codes.
      /^the secure connection to .* failed: /s,
      /^the certificate of .* is not accepted: /s,
    ],
  },
  {
    kind: 'network',
    retry: true,
    texts: [
      // libcurl: its error buffer, or curl_easy_strerror's words for the same code.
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
      // A handshake that the line cut short; one refused for the certificate is matched above.
      /^OpenSSL SSL_(?:connect|read|write): /,
      /^SSL connect error$/,
      // WinHTTP: time-out, name not resolved, no connection, connection ended, no answer read.
      winhttp(12002, 12007, 12029, 12030, 12152),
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
