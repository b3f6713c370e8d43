import { osType } from '../bridge'

const OS_WORDS: Record<string, string> = { macos: 'Mac', windows: 'Windows', linux: 'Linux' }

export function osWord(type: string = osType()): string {
  return OS_WORDS[type] ?? type
}

// Rejections from the shell are plain strings; anything else may carry a message.
export function failureText(err: unknown): string {
  if (err && typeof err === 'object' && 'message' in err) return String((err as { message: unknown }).message)
  return String(err)
}
