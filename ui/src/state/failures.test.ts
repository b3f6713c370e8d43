// The kind of every failure text in failure_texts.json, each a text the program really gave:
// - "from": "linux": copied from the program on Linux (build/debug/quorvel) as
//   tests/e2e/failure_texts.test.mjs makes each failure happen: the HTTPS test server and small
//   rude servers, installers signed then, a tmpfs as the temporary folder, a real Secret Service.
//   That test checks every run that the program still gives a text matching the row's pattern,
//   and fails with the new text when the wording changes.
// - "from": "libcurl": curl_easy_strerror's words for the codes a request can end with, which
//   the program passes on when libcurl leaves its error buffer empty; that test reads them from
//   the libcurl the program loads.
// - "from": "windows": printed by the program's WinHTTP client (src/platform/windows/http_client.cpp,
//   cross-compiled with mingw-w64) under Wine against the same test servers. Real Windows takes
//   the sentences from its own message table, in the system's language, but keeps the
//   "(WinHTTP error N)" that the kinds are read from.
import { describe, expect, it } from 'vitest'
import table from './failure_texts.json'
import { classifyFailure, type FailureKind } from './failures'

interface Row {
  why: string
  from: 'linux' | 'libcurl' | 'windows'
  text: string
  pattern: string
  kind: FailureKind
  retry: boolean
  status?: number
}

const rows = table as Row[]

describe('classifyFailure', () => {
  it.each(rows)('$why ($from)', (row) => {
    // The sample is one the pattern accepts, so what the end-to-end test checks is what is classified here.
    expect(row.text).toMatch(new RegExp(row.pattern))
    const expected = row.status === undefined ? {} : { status: row.status }
    expect(classifyFailure(row.text)).toEqual({ kind: row.kind, retry: row.retry, technical: row.text, ...expected })
  })

  it.each([
    { why: 'an Error gives its message', err: new Error('Recv failure: Connection reset by peer'), technical: 'Recv failure: Connection reset by peer', kind: 'network' },
    { why: 'an object with a message gives it', err: { message: 'DB not opened' }, technical: 'DB not opened', kind: 'storage' },
    { why: 'undefined is shown as a word', err: undefined, technical: 'undefined', kind: 'other' },
    { why: 'an object without a message is shown as JavaScript shows it', err: { code: 7 }, technical: '[object Object]', kind: 'other' },
  ])('$why', ({ err, technical, kind }) => {
    expect(classifyFailure(err)).toMatchObject({ technical, kind })
  })
})
