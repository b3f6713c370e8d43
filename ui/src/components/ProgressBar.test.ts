import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import ProgressBar from './ProgressBar.vue'

describe('ProgressBar', () => {
  it.each([
    { value: 140, width: '100%' },
    { value: -5, width: '0%' },
    { value: 37.5, width: '37.5%' },
  ])('percent mode with $value fills $width', ({ value, width }) => {
    const bar = mount(ProgressBar, { props: { mode: 'percent', value } })
    expect((bar.get('.fill').element as HTMLElement).style.width).toBe(width)
  })

  it('renders nothing when hidden', () => {
    const bar = mount(ProgressBar, { props: { mode: 'hidden', value: 50, label: 'x' } })
    expect(bar.find('.progress').exists()).toBe(false)
  })

  it('indeterminate shows a sliding bar, a labelled track, and the label above it', () => {
    const bar = mount(ProgressBar, { props: { mode: 'indeterminate', label: 'Downloading installer.' } })
    expect(bar.get('.progress-label').text()).toBe('Downloading installer.')
    expect(bar.get('.track').attributes('aria-label')).toBe('Progress')
    expect(bar.find('.fill.sliding').exists()).toBe(true)
  })

  it('shows no label line for an empty label', () => {
    const bar = mount(ProgressBar, { props: { mode: 'percent', value: 10 } })
    expect(bar.find('.progress-label').exists()).toBe(false)
  })
})
